#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "Streamer/backends/cMpegHeaderInfo.h"
#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer {

// The MPEG-2 transport back end: modules are cut into transport packets whose headers are
// rewritten from the header description, sent in bursts spread over the module period.
class cStreamerMpeg : public cStreamer {
public:
  // The file-name suffix of its production files.
  static constexpr std::string_view smk_sTransportTypeSuffix = ".mpeg";
  static constexpr int32_t smk_nMpegPacketSize = 188;
  // The transport header of every packet, before the trigger in a module's first packet.
  static constexpr int32_t smk_nMpegHeaderSize = 4;

  // Packets of 188 bytes, bursts every 100 ms.
  cStreamerMpeg();
  // cArgumentError for a packet size below 188 or a negative burst interval.
  explicit cStreamerMpeg(int32_t transportPacketSize);
  cStreamerMpeg(int32_t transportPacketSize, int32_t sleepTimeInterval);
  ~cStreamerMpeg() override;

  void CueContent(int32_t nPlaytimeId) override;

  // The header description; empty sends packets unchanged. May be replaced while playing.
  void set_MpegHeaderInfo(std::shared_ptr<cMpegHeaderInfo> mpegHeaderInfo);

  // The continuity counter the next rewritten packet carries (its low four bits go on the wire).
  // A host that carries one stream on over several streamers (a new streamer per play, a
  // restarted process, another machine) sets it before the play to where the last one ended,
  // so that a receiver sees no discontinuity. Read it from a module's event.
  int32_t get_ContinuityCounter() const noexcept { return m_nContinuityCounter.load(std::memory_order_relaxed); }
  void set_ContinuityCounter(int32_t nCounter) noexcept { m_nContinuityCounter.store(nCounter, std::memory_order_relaxed); }

  void addDataHeaderPES_PidOnly(std::span<uint8_t> aPacketBufferToUse, int32_t elementaryStreamPid,
                                int32_t continuityCounter);
  void addDataHeaderPES(std::span<uint8_t> aPacketBufferToUse, int32_t elementaryStreamPid,
                        int32_t continuityCounter);
  void addDataHeaderTable(std::span<uint8_t> aPacketBufferToUse, int32_t elementaryStreamPid,
                          int32_t continuityCounter, int32_t tableId);

protected:
  void platformSendModule(std::span<const uint8_t> aModuleToSend,
                          std::span<uint8_t> aPacketBufferToUse) override;

private:
  // The header description as one module's packets last read it. It is checked for every packet,
  // so that a new description or a re-parse applies from the next packet, but read again only
  // when it moved.
  struct cHeaderInUse {
    bool bRead = false;
    uint64_t nGeneration = 0;
    std::shared_ptr<cMpegHeaderInfo> pInfo;
    cMpegHeaderInfo::cSnapshot header;
  };
  void refreshHeader(cHeaderInUse& current) const;
  // The data header the description asks for, written into the packet with the next counter.
  void rewriteHeader(cHeaderInUse& current, std::span<uint8_t> aHeader);

  std::shared_ptr<cMpegHeaderInfo> headerInfoSnapshot() const;

  const int32_t knPacketTimeQuantumMs;
  mutable std::mutex m_mutexHeaderInfo;
  std::shared_ptr<cMpegHeaderInfo> m_cMpegHeaderInfo;  // guarded by m_mutexHeaderInfo
  // Grows with every set_MpegHeaderInfo (written under m_mutexHeaderInfo), so the sender takes
  // the lock only when the description was replaced.
  std::atomic<uint64_t> m_nHeaderInfoGeneration{0};
  // Moved by one sender at a time (the send thread, or a live pause while it holds); atomic so
  // that a host may read it from any thread.
  std::atomic<int32_t> m_nContinuityCounter{1};
};

}  // namespace Brenlow::Streamer
