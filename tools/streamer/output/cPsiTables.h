#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "Streamer/backends/cStreamerMpeg.h"

namespace Brenlow::Streamer::Tool {

// MPEG-2 transport packets in general: their size and the PIDs this stage uses.
inline constexpr size_t knTsPacketSize = static_cast<size_t>(cStreamerMpeg::smk_nMpegPacketSize);
inline constexpr int32_t knPatPid = 0x0000;
inline constexpr int32_t knNullPid = 0x1FFF;
// The transport_stream_id of the PAT: the stream of one program a multiplexer renumbers as it takes it.
inline constexpr uint16_t knTransportStreamId = 1;

using tTsPacket = std::array<uint8_t, knTsPacketSize>;

// The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, initial value all ones, no reflection).
uint32_t crc32Mpeg(std::span<const uint8_t> aBytes);

// The PID of a transport packet's header.
int32_t packetPid(std::span<const uint8_t> aPacket);

// A null packet (PID 0x1FFF, payload 0xFF).
const tTsPacket& nullPacket();

// The PAT and the PMT of one program that carries one data stream, each in one packet with its
// own continuity counter. The sections never change, so their CRCs are computed once and only
// the counter moves.
class cPsiTables {
public:
  // The counters the next PAT and PMT packets carry: a stream that goes on over several stages
  // (a serve channel's plays) starts each where the last one ended.
  struct cCounters {
    uint8_t nPat = 0;
    uint8_t nPmt = 0;
    bool operator==(const cCounters&) const = default;
  };

  cPsiTables(int32_t nProgram, int32_t nPmtPid, int32_t nDataPid, uint8_t nStreamType, cCounters first = {0, 0});

  cCounters get_Counters() const noexcept { return {m_nPatCounter, m_nPmtCounter}; }

  // The next PAT or PMT packet, valid until the next call for that table; each call moves
  // that table's counter on.
  std::span<const uint8_t> NextPat() { return next(m_aPat, m_nPatCounter); }
  std::span<const uint8_t> NextPmt() { return next(m_aPmt, m_nPmtCounter); }

private:
  static std::span<const uint8_t> next(tTsPacket& aPacket, uint8_t& nCounter);

  tTsPacket m_aPat{};
  tTsPacket m_aPmt{};
  uint8_t m_nPatCounter = 0;
  uint8_t m_nPmtCounter = 0;
};

}  // namespace Brenlow::Streamer::Tool
