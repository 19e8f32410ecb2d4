#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/streamer/cues/cPmt.h"
#include "tools/streamer/cues/cSectionAssembler.h"

namespace Brenlow::Streamer::Tool::Cues {

// Takes what cues need from a transport stream: the PAT, the PMT of one programme (the first,
// or the one asked for), that programme's PCRs and the sections of its SCTE-35 stream (stream
// type 0x86). A PAT or PMT that moves a PID is followed. Packets may come as a byte stream, which
// regains the 0x47 grid after a loss, or in datagrams that each hold whole packets. One thread;
// the handler is called from Feed.
class cTsDemux {
public:
  // The programme as its PMT gives it.
  struct cProgram {
    uint16_t nProgram = 0;
    uint16_t nPmtPid = 0;
    uint16_t nPcrPid = cPmt::smk_nNoPcrPid;
    std::optional<uint16_t> nSplicePid;
    bool operator==(const cProgram&) const = default;
  };

  class IHandler {
  public:
    virtual ~IHandler() = default;
    // A PCR of the programme's PCR_PID, 27 MHz; bDiscontinuity from its adaptation field.
    virtual void OnPcr(uint64_t nPcr, bool bDiscontinuity) = 0;
    // A whole section of the SCTE-35 PID, valid during the call.
    virtual void OnSpliceSection(std::span<const uint8_t> aSection) = 0;
    // The programme was found, or its PMT moved its PIDs.
    virtual void OnProgram(const cProgram& program) = 0;
  };

  struct cStats {
    uint64_t nPackets = 0;
    uint64_t nSyncLosses = 0;
    uint64_t nTransportErrors = 0;
    uint64_t nContinuityErrors = 0;
    uint64_t nBadPsiSections = 0;
  };

  explicit cTsDemux(IHandler& handler, std::optional<uint16_t> nProgram = std::nullopt);
  cTsDemux(const cTsDemux&) = delete;
  cTsDemux& operator=(const cTsDemux&) = delete;

  // Bytes of a stream; a packet may span calls. The handler must not call Feed.
  void Feed(std::span<const uint8_t> aBytes);
  // One datagram of whole packets (UDP, RTP payload, an SRT message); bytes after its last whole
  // packet are dropped.
  void FeedDatagram(std::span<const uint8_t> aDatagram);

  cStats get_Stats() const noexcept;
  const std::optional<cProgram>& get_Program() const noexcept { return m_program; }

private:
  // Hands on the packets of a, returning how many bytes were used; with bWhole, a packet does
  // not continue past the end and every byte counts as used.
  size_t scan(std::span<const uint8_t> a, bool bWhole);
  void onPacket(std::span<const uint8_t, knTsPacketSize> aPacket);
  void onPat(std::span<const uint8_t> aSection);
  void onPmt(std::span<const uint8_t> aSection);

  IHandler& m_handler;
  const std::optional<uint16_t> m_nWantedProgram;
  std::vector<uint8_t> m_aCarry;  // the stream's bytes not yet handed on; its capacity is kept
  bool m_bInSync = false;
  cStats m_stats;
  uint64_t m_nBadPsi = 0;

  std::optional<uint16_t> m_nProgram;  // from the PAT
  std::optional<uint16_t> m_nPmtPid;
  std::optional<cProgram> m_program;  // from the PMT
  cSectionAssembler m_pat;
  cSectionAssembler m_pmt;
  cSectionAssembler m_splice;
};

}  // namespace Brenlow::Streamer::Tool::Cues
