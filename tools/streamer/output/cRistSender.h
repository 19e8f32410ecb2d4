#pragma once

#include <librist/librist.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cDatagramQueue.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/output/cSendErrorTally.h"


namespace Brenlow::Streamer::Tool {

// RIST to one receiver (simple or main profile), one RTP packet of librist's per run of
// packets. librist sends, retransmits on the receiver's request and measures on threads of its
// own; a write never waits for the receiver.
class cRistSender final : public IPacketWriter {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  // std::runtime_error naming the target when librist cannot set it up.
  cRistSender(const cOutputTarget& target, std::string sDescription, tWarn warn);
  ~cRistSender() override;
  cRistSender(const cRistSender&) = delete;
  cRistSender& operator=(const cRistSender&) = delete;

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override { return m_queue.Bytes(); }
  void Flush() override;
  // Gives librist up to a second to send what it holds, then closes.
  void Close() override;
  std::string Describe() const override { return m_sDescription; }
  void AddCounters(cOutputCounters& counters) const override;

  cRistCounters Stats() const;

  static constexpr int smk_nStatsIntervalMs = 250;

private:
  struct cContextDeleter {
    void operator()(rist_ctx* pContext) const;
  };
  struct cLoggingDeleter {
    void operator()(rist_logging_settings* pLogging) const;
  };

  static int onStats(void* pArg, const rist_stats* pStats);
  static void onConnection(void* pArg, rist_peer* pPeer, rist_connection_status eStatus);
  static int onLog(void* pArg, rist_log_level eLevel, const char* sMessage);

  const std::string m_sDescription;
  cSendErrorTally m_tally;
  cDatagramQueue m_queue;  // used under the stage's lock
  std::atomic<size_t> m_nLogLinesTold{0};

  mutable std::mutex m_mutex;
  std::condition_variable m_statsCame;
  cRistCounters m_stats;      // guarded by m_mutex
  uint64_t m_nDatagrams = 0;  // guarded by m_mutex
  uint64_t m_nBytes = 0;      // guarded by m_mutex
  uint64_t m_nReports = 0;    // guarded by m_mutex: statistics reports so far
  bool m_bClosing = false;    // guarded by m_mutex

  std::unique_ptr<rist_logging_settings, cLoggingDeleter> m_pLogging;  // outlives the context
  std::unique_ptr<rist_ctx, cContextDeleter> m_pContext;               // last: its threads stop first
};

}  // namespace Brenlow::Streamer::Tool
