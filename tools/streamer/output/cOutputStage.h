#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cMuxSlots.h"
#include "tools/streamer/output/cOutputCounters.h"
#include "tools/streamer/output/cOutputOptions.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/output/cPsiPacer.h"
#include "tools/streamer/output/cPsiTables.h"
#include "tools/streamer/output/cStreamContinuity.h"
#include "tools/streamer/output/cTransportDescription.h"

namespace Brenlow::Streamer::Tool {

// Everything between the library's output callback and the wire, the same for `play` and a
// `serve` channel. For MPEG-2 it adds a PAT and a PMT before the first data packet and every
// 100 ms of stream time, and with a mux rate fills every packet slot, with null packets where
// nothing is due; the library's packets stay byte for byte as they came. Runs of packets
// leave as datagrams (up to `pkts` packets each) or writes: in real time each burst leaves
// when the sender sleeps after it, or, at a mux rate, each run when the slot of its last
// packet comes; with `bFast` everything is buffered. Slots and PSI times come from the stream
// clock, so a fast play gives the bytes a real-time play gives.
class cOutputStage {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  // Parses and checks everything before a play starts and opens the target; std::runtime_error
  // with one line naming the value at fault. warn gets one line per kind of trouble that does
  // not end the play (a send error, a refusing target); default: standard error. With pWriter
  // the stage sends through that open target and leaves it open at its end (a channel's target
  // outlives its plays: an SRT caller stays connected, an RTP stream stays one).
  cOutputStage(const cOutputOptions& options, eBackend eKind, cTransportDescription description,
               std::shared_ptr<cClock> pStreamClock, tWarn warn = {}, std::shared_ptr<IPacketWriter> pWriter = nullptr);
  ~cOutputStage();
  cOutputStage(const cOutputStage&) = delete;
  cOutputStage& operator=(const cOutputStage&) = delete;

  // The clock to give the streamer (set_Clock): the stream clock, whose sleeps first let the
  // burst just handed over leave. Without it a burst leaves when the next one begins.
  std::shared_ptr<cClock> get_SenderClock() const { return m_pSenderClock; }

  // From the library's output callback, any thread. std::runtime_error naming the target on a
  // write failure that ends the play (disk full, file-size limit, closed pipe).
  void Packet(std::span<const uint8_t> aPacket);
  // End of play: the slots up to now, flush, close; idempotent. Throws as Packet does. Call it
  // while the stream clock is still whole; the destructor only sends what was taken and closes.
  void Finish();

  cOutputCounters Counters() const;  // any thread; never waits for the target
  // The counters of the PAT and PMT that would come next, for a stage that goes on from this one.
  cPsiTables::cCounters NextPsiCounters() const;
  // Where the stream stands once what was taken has left: the next PAT's and PMT's counters and
  // the RTP stream with its next datagram's sequence number.
  cStreamContinuity Continuity() const;
  std::string Describe() const { return m_sDescription; }
  bool get_IsNetwork() const noexcept { return m_bNetwork; }
  // Counters().StatusText(get_IsNetwork()), for the status line of a play or a channel.
  std::string StatusText() const { return Counters().StatusText(get_IsNetwork()); }
  const cTransportDescription& get_Description() const noexcept { return m_description; }

private:
  class cBurstLink;
  class cSenderClock;
  struct cQueued {
    tTsPacket aPacket;
    int64_t nEarliestSlot;
  };
  using tLock = std::unique_lock<std::mutex>;

  void burstEnded();
  // bSendFull: a full datagram leaves at once in real time; PSI waits for what follows it.
  void appendLocked(std::span<const uint8_t> aPacket, tUtcTime dtTime, bool bSendFull = true);
  void closeRunLocked();
  void flushLocked(bool bNow);
  void drainWriterLocked(bool bNow);
  void emitPsiDueLocked(tUtcTime dtTime);
  tUtcTime nextPsiAfter(tUtcTime dtTime) const;
  void psiTick(std::chrono::steady_clock::time_point instant) noexcept;
  void emitSlotsLocked(int64_t nEnd);
  void pace(std::stop_token stopToken);
  void noteTimeLocked(tUtcTime dtTime);
  void throwIfFailedLocked() const;
  std::chrono::steady_clock::time_point steadyAt(tUtcTime dtTime) const;
  tUtcTime streamTimeAt(std::chrono::steady_clock::time_point instant) const;

  const cOutputTarget m_target;
  const cTransportDescription m_description;
  const std::shared_ptr<cClock> m_pClock;
  const bool m_bFast;
  const bool m_bMpeg;
  const bool m_bPsi;
  const bool m_bNetwork;
  const size_t m_nPacketsPerRun;
  const std::string m_sDescription;
  const tUtcTime m_dtStart;
  const std::chrono::steady_clock::time_point m_steadyStart;
  std::optional<cMuxSlots> m_slots;
  std::optional<cPsiTables> m_psi;
  tWarn m_warn;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::shared_ptr<IPacketWriter> m_pWriter;  // guarded by m_mutex, but for its counters
  const bool m_bOwnWriter;                   // closed at the end, else only flushed
  std::vector<uint8_t> m_aRun;               // guarded by m_mutex: the run being filled
  size_t m_nRunPackets = 0;
  tUtcTime m_dtRunFirst{};
  tUtcTime m_dtNextPsi{};                    // without a mux rate
  tUtcTime m_dtPsiPhase{};                   // an instant of the PSI grid
  int64_t m_nNextSlot = 0;                   // with a mux rate: the first slot not yet filled
  std::deque<cQueued> m_aQueue;              // with a mux rate: data packets waiting for a slot
  std::optional<std::string> m_sFailure;
  bool m_bFinished = false;

  std::atomic<uint64_t> m_nDataPackets{0}, m_nPsiPackets{0}, m_nNullPackets{0}, m_nFileBytes{0};
  std::atomic<int64_t> m_nStreamTicks{0};

  std::shared_ptr<cBurstLink> m_pLink;
  std::shared_ptr<cClock> m_pSenderClock;
  cPsiPacer::cSubscription m_psiTicks;  // ended before the rest goes, like the pacer
  std::jthread m_pacer;  // last: stopped before the rest goes
};

}  // namespace Brenlow::Streamer::Tool
