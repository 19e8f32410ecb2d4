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
#include "tools/streamer/asrun/cHistoryWriter.h"
#include "tools/streamer/asrun/cKeptPlayWriter.h"
#include "tools/streamer/asrun/cScheduleMarkWriter.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/IScheduleListener.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/channel/cSchedulePlayer.h"
#include "tools/streamer/channel/streamRecord.h"
#include "tools/streamer/output/cPsiPacer.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/scheduleRequest.h"
#include "tools/streamer/serve/cContentRoot.h"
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
  // The channels' history, the states of their schedules' entries, and where the directories of
  // their entries and fillers lie.
  cHistoryWriter* pHistory = nullptr;
  cScheduleMarkWriter* pScheduleMarks = nullptr;
  const cContentRoot* pContentRoot = nullptr;
};

// One channel of the service: the channel core driven over HTTP. It keeps the channel's record
// (as-run rows, the kept play), tells the event stream and counts the metrics. The control
// operations raise cRequestError when refused, having changed nothing; a change is answered as
// done only once the kept play that a restart would put back is in the database. Status and
// Metrics never wait for a control call. It plays its schedule (see cSchedulePlayer) and keeps
// its history: every call with who made it, every failure, restart and schedule action.
class cChannel final : private IChannelListener, private IScheduleListener {
public:
  cChannel(const cChannelConfig& config, cChannelServices services);
  // Stops the play; the kept play stays as it was, so the next start resumes it.
  ~cChannel() override;
  cChannel(const cChannel&) = delete;
  cChannel& operator=(const cChannel&) = delete;

  const std::string& get_Name() const noexcept { return m_sName; }
  eBackend get_Kind() const noexcept { return m_eKind; }
  const Schedule::cChannelZone& get_Zone() const noexcept { return m_zone; }
  tUtcTime Now() const { return m_pCore->Now(); }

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

  // Begins to play the schedule the database keeps, once the kept play is back on air.
  void StartSchedule();
  // The questions the checks of a schedule request ask of this channel, at dtNow.
  Schedule::cScheduleContext ScheduleContext(tUtcTime dtNow) const;
  // Checked entries in place of the planned ones from the first one's start on: kept in the
  // database (503 when it refuses, having changed nothing), then on air; with a line of history.
  void ReplaceSchedule(const std::vector<Schedule::cScheduleEntry>& aEntries, const std::string& sDetail);
  // Removes a planned entry, answering what it was: 404 unknown, 409 on air or begun.
  Schedule::cScheduleEntry DeleteEntry(const std::string& sId);
  // A schedule request refused at the door: its event and its line of history.
  void ScheduleRefused(const std::string& sWhy);
  void NextEntry();
  void HoldSchedule();
  void ReleaseSchedule();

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
  void OnCommand(const cChannelCommand& command, const cCommandSource& source, const std::string& sRefusal) override;
  void OnLine(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) override;
  // IScheduleListener
  void OnScheduleAction(const cScheduleAction& action) override;
  void OnEntryState(const Schedule::cScheduleEntry& entry) override;

  void restore(const cChannelPlay& play, const std::filesystem::path& dir, std::chrono::milliseconds lateGrace);
  // One call of the API, answered once its kept play is in the database.
  void call(const cChannelCommand& command);
  // A schedule call, its refusal as the API answers it.
  void scheduleCall(const std::function<void()>& call);
  // A line of the channel's history, at dtAt (now when none).
  void history(std::string_view sWhat, std::string sDetail, eHistorySource eSource, std::string sEntry = {},
               std::optional<tUtcTime> dtAt = std::nullopt);

  const std::string m_sName;
  const eBackend m_eKind;
  std::atomic<double> m_dMaxHoldSeconds;  // below 0: none
  const Schedule::cChannelZone m_zone;
  cChannelServices m_services;
  cLatenessHistogram m_lateness;
  cLatenessHistogram m_scheduleOffset;  // of each entry's start
  std::atomic<uint64_t> m_nScheduleMissed{0};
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

  std::unique_ptr<cChannelCore> m_pCore;  // its threads end before the rest goes
  std::unique_ptr<cSchedulePlayer> m_pPlayer;  // on the core's lane: closed before it
  std::vector<Schedule::cScheduleEntry> m_aKeptEntries;  // read at start, until the schedule plays
};

}  // namespace Brenlow::Streamer::Tool::Serve
