#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/cSendFence.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/output/cStreamContinuity.h"

namespace Brenlow::Streamer::Tool {

// Where one channel's packets go: its target, opened with the first play and kept open for the
// channel's life, and an output stage per play (PSI, mux rate) in front of it. The stream goes
// on from play to play as one: the PSI counters carry on, an RTP stream keeps its SSRC, sequence
// and timeline, an SRT caller stays connected, and a file target of a service channel is
// appended to, so the file holds every play, also across a restart. A target whose write failed
// is opened again for the next play. Packet comes from the library's threads; Open, Close and
// Resume from the channel's control calls, one at a time.
class cChannelOutput {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  cChannelOutput(cOutputOptions options, eBackend eKind, std::shared_ptr<cClock> pStreamClock, tWarn warn);
  ~cChannelOutput();
  cChannelOutput(const cChannelOutput&) = delete;
  cChannelOutput& operator=(const cChannelOutput&) = delete;

  // Opens the target for a play and returns the clock the play's streamer must use.
  // std::runtime_error with one line naming the value at fault (a mux rate too low, a target
  // that cannot be opened).
  std::shared_ptr<cClock> Open(const cTransportDescription& description);
  // Raises what the stage raises for a write that ends the play; a packet with no play open is dropped.
  void Packet(std::span<const uint8_t> aPacket);
  // Finishes the play's stage; std::runtime_error when its last write fails.
  void Close();
  // Finishes the stage, then closes the target.
  void CloseTarget();
  // The stream goes on from where another sender of the channel left it (a restart, another
  // node); only before the target is opened.
  void Resume(const cStreamContinuity& continuity);
  // Where the stream stands: what the next play, a restart or another node goes on from.
  cStreamContinuity Continuity() const;

  // Shut, the channel's packets no longer leave (a cluster node that may have lost the channel).
  cSendFence& get_Fence() noexcept { return *m_pFence; }
  const cSendFence& get_Fence() const noexcept { return *m_pFence; }

  const std::string& Describe() const noexcept { return m_sDescription; }
  bool get_IsNetwork() const { return cOutputTarget::Parse(m_options.sTarget).IsNetwork(); }
  uint64_t get_SendErrors() const;
  // The open stage's counters, none between plays.
  std::optional<cOutputCounters> Counters() const;
  // What the open target has sent and measured since it opened, plays and the gaps between them
  // alike (an SRT or RIST link's statistics); nothing before the first play.
  cOutputCounters TargetCounters() const;
  // The counters of the last play's stage once it closed.
  cOutputCounters LastCounters() const;
  // The open stage's line for a status, or nothing between plays.
  std::string StatusText() const;

private:
  void finish(cOutputStage& stage);
  std::shared_ptr<cOutputStage> stage() const;
  static uint64_t targetSendErrorsOf(const IPacketWriter& writer);

  cOutputOptions m_options;  // the PSI counters move on from play to play; under m_mutex
  const eBackend m_eKind;
  const std::string m_sDescription;
  const tWarn m_warn;
  const std::shared_ptr<cClock> m_pStreamClock;
  const std::shared_ptr<cSendFence> m_pFence = std::make_shared<cSendFence>();

  mutable std::mutex m_mutex;
  std::shared_ptr<IPacketWriter> m_pWriter;  // guarded by m_mutex; the stage's while it is open
  std::shared_ptr<cOutputStage> m_pStage;    // guarded by m_mutex
  std::atomic<uint64_t> m_nSendErrorsOfClosedTargets{0};
  cOutputCounters m_lastCounters;  // guarded by m_mutex
};

}  // namespace Brenlow::Streamer::Tool
