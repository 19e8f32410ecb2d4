#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/asrun/cKeptPlayWriter.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/channel/streamRecord.h"
#include "tools/streamer/output/cPsiPacer.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cLatenessHistogram.h"
#include "tools/streamer/serve/cServiceLog.h"
#include "tools/streamer/serve/metricsPage.h"
#include "tools/streamer/serve/serveConfig.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

// What every channel of the service shares; owned by the service and outliving the channels.
struct cChannelServices {
  cServiceLog& log;
  cAsRunWriter& asRunWriter;
  IAsRunDatabase& database;
  cKeptPlayWriter& keptPlays;
  cEventsHub& events;
  std::shared_ptr<cPsiPacer> pPsiPacer;  // every channel's PAT and PMT on one grid
  std::shared_ptr<cClock> pClock;        // the service's clock, the channels' too
};

// One channel of the service: the channel core driven over HTTP. It keeps the channel's record
// (as-run rows, the kept play), tells the event stream and counts the metrics. The control
// operations raise cRequestError when refused, having changed nothing; a change is answered as
// done only once the kept play that a restart would put back is in the database. Status and
// Metrics never wait for a control call.
class cChannel final : private IChannelListener {
public:
  cChannel(const cChannelConfig& config, cChannelServices services);
  // Stops the play; the kept play stays as it was, so the next start resumes it.
  ~cChannel() override;
  cChannel(const cChannel&) = delete;
  cChannel& operator=(const cChannel&) = delete;

  const std::string& get_Name() const noexcept { return m_sName; }

  cChannelStatus Status() const;
  cChannelMetrics Metrics() const;
  // Why the channel is not on air as it should be (a play that sends nothing, one ended by a
  // failure), for /readyz; nothing when it is well.
  std::optional<std::string> NotReadyReason() const;

  // dir has been resolved inside the content root.
  void Play(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused);
  void Stop();
  void PrepareToPause();
  void Pause();
  void Resume();
  void Skip(int32_t nMs);
  void LivePause(bool bHide, std::optional<int32_t> nMs);
  void LiveResume();
  void LiveData(const std::filesystem::path& dir, const std::string& sBase);

  // What a reload may change on air: the break length (from the next break) and the hold limit.
  void ApplyAtOnce(const cChannelConfig& config);

  // Puts a kept play back on air where its record ends (see cChannelCore::Restore).
  void Restore(const cChannelPlay& play, const std::filesystem::path& dir);

  // Stops the play, keeping it, and keeps where the stream ended; once.
  void Shutdown();

  // ---- in a cluster, where the member decides whether this node is on air with the channel
  // The node's name on the channel's rows (a view of the service's config); the channel is a
  // standby, sending nothing, until TakeOver.
  void JoinCluster(std::string_view sNode);
  // Who owns the channel, as its status shows it.
  void set_Owner(std::optional<std::string> sOwner, int64_t nEpoch);
  // Puts the kept play on air where the record ends, its rows under nEpoch; the fence set first.
  void TakeOver(int64_t nEpoch, const std::filesystem::path& contentRoot);
  // Off air, the kept play kept as it is. bCleanly: after the next module has left (within
  // a module period), keeping the exact stream end under the epoch, for the next owner; else at
  // once and with nothing more written (the channel may be another node's already).
  void GiveUp(bool bCleanly);
  bool get_OnAirHere() const noexcept { return m_nClusterEpoch.load() > 0; }
  int64_t get_ClusterEpoch() const noexcept { return m_nClusterEpoch.load(); }
  cSendFence& get_Fence() noexcept { return m_pCore->get_Output().get_Fence(); }

private:
  // IChannelListener
  void OnModuleOnAir(const cModuleOnAir& module, const cStreamPosition& position) override;
  void OnStatusChanged(int32_t nPlaytime, int32_t nState) override;
  void OnPlayEnded(int32_t nPlaytime, ePlayEnd eEnd, const std::string& sFailure) override;
  void OnKeptPlay(const cChannelPlay& play) override;
  void OnLine(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) override;

  void restore(const cChannelPlay& play, const std::filesystem::path& dir, std::chrono::milliseconds lateGrace);
  // One call of the API, answered once its kept play is in the database.
  void call(const cChannelCommand& command);

  const std::string m_sName;
  const eBackend m_eKind;
  std::atomic<double> m_dMaxHoldSeconds;  // below 0: none
  cChannelServices m_services;
  cLatenessHistogram m_lateness;
  std::atomic<uint64_t> m_nLastKeptSave{0};
  bool m_bStreamEndKept = false;  // Shutdown's, which is called from one thread
  std::atomic<int32_t> m_nPublishedState{cStreamer::eStreamerStreamState_STOPPED};

  // In a cluster: the node's name, the epoch it is on air under (0: a standby), the owner shown.
  std::string_view m_sClusterNode;
  std::atomic<int64_t> m_nClusterEpoch{0};
  mutable std::mutex m_ownerMutex;
  std::optional<std::string> m_sOwner;  // guarded by m_ownerMutex
  int64_t m_nOwnerEpoch = 0;            // guarded by m_ownerMutex
  std::mutex m_boundaryMutex;
  std::condition_variable m_boundary;   // a module left
  uint64_t m_nModulesLeft = 0;          // guarded by m_boundaryMutex

  std::unique_ptr<cChannelCore> m_pCore;  // last: its threads end before the rest goes
};

}  // namespace Brenlow::Streamer::Tool::Serve
