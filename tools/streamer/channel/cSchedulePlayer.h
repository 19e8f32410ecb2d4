#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/streamer/asrun/cScheduleEntryRow.h"
#include "tools/streamer/channel/IScheduleListener.h"
#include "tools/streamer/channel/cBreakPlan.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/schedule/cScheduleEntry.h"
#include "tools/streamer/schedule/cScheduleTimeline.h"

namespace Brenlow::Streamer::Tool {

struct cPlayPlan;

struct cSchedulePlayerSettings {
  // Played, looped, wherever nothing is scheduled (its module count is read by the player).
  std::optional<Schedule::cScheduleFiller> filler;
  // An entry's directory as the schedule gives it, as a path the channel may play; throws (a
  // std::exception saying why) when it may not: the content root's check.
  std::function<std::filesystem::path(const std::string& sDir)> resolveDir;
  // The system's UTC time, which the schedule's instants are on; none: the system clock.
  std::function<tUtcTime()> wallClock;
  // A start's calls are made this long before it, its content read this long before it.
  std::chrono::milliseconds lead{50};
  std::chrono::milliseconds cueAhead{5000};
  // How often the channel's clock is held against the system's, and the step that is reported.
  std::chrono::milliseconds clockCheck{2000};
  std::chrono::milliseconds stepReported{100};
  // The filler's segment ends: 0 plays through them.
  std::chrono::milliseconds fillerBreaks{0};
};

// What the schedule does now, for a status.
struct cSchedulePlayerStatus {
  enum class eMode { eAuto, eHeld, eManual };
  eMode eState = eMode::eAuto;
  std::optional<std::string> sOnAir;  // the entry on air
  bool bFiller = false;               // the filler is on air
  std::optional<std::string> sNext;   // the entry that comes next
  std::optional<tUtcTime> dtNext;     // its start as planned
};

// "auto", "held", "manual".
std::string_view scheduleModeName(cSchedulePlayerStatus::eMode eMode);

// Plays a channel's schedule by itself, on the channel's lane and clock, driving its core with
// calls of the source "schedule": a hard start stops what plays and puts the entry's first module
// on air at its start (its calls made a little ahead, its first slot at the start); a soft start
// follows the end of the play before it, on that play's grid; breaks run as `play --breaks`
// runs them, from the entry's offsets; the filler loops wherever nothing is scheduled. It learns
// what went on air from the core's events, which its owner hands on, and tells its listener what
// each entry came to. The schedule's instants are on the system's clock: a step of it is reported
// and followed, and an entry that has begun is never begun again.
//
// Operators may still steer: a pause, a skip, a live pause or live data leave the entry the
// schedule's (a soft start after it waits for its end, the next hard start cuts it); an
// operator's play or stop takes the channel off the schedule until the next hard start, or until
// the operator's own play ends, or Release; Hold keeps the schedule from doing anything until
// Release (what plays goes on, entries whose time passes are missed); Next brings the next entry
// on air at once. Safe from any thread; the edits wait for the lane like a control call.
class cSchedulePlayer {
public:
  cSchedulePlayer(cChannelCore& core, IScheduleListener& listener, cSchedulePlayerSettings settings);
  // Close.
  ~cSchedulePlayer();
  cSchedulePlayer(const cSchedulePlayer&) = delete;
  cSchedulePlayer& operator=(const cSchedulePlayer&) = delete;

  // Begins to play the entries (as kept, in order of start), adopting the play on air where it
  // is the schedule's: a kept play put back after a restart goes on as its entry. Once.
  void Start(std::vector<Schedule::cScheduleEntry> aEntries);
  // Does nothing more; waits for a job of its own in progress. Before the core shuts down.
  void Close();

  // The core's events, handed on by its listener: modules and ends on the send thread, commands
  // on the lane.
  void OnModuleOnAir(const cModuleOnAir& module, const cStreamPosition& position);
  void OnPlayEnded(ePlayEnd eEnd);
  void OnCommand(const cChannelCommand& command, const cCommandSource& source, const std::string& sRefusal);

  // The checked entries in place of the planned ones from the first one's start on; the entry on
  // air stays (a hard entry of the edit may cut it).
  void Replace(std::vector<Schedule::cScheduleEntry> aEntries);
  // Removes a planned entry: DELETED, NOT_FOUND, ON_AIR (the one playing) or STARTED.
  eScheduleDelete Remove(const std::string& sId);
  // Puts back one planned entry (a removal the database then refused).
  void Insert(Schedule::cScheduleEntry entry);
  // Ends what plays and puts the next entry on air now; cChannelError when none comes.
  void Next();
  void Hold();
  void Release();

  cSchedulePlayerStatus Status() const;

  // The breaks of a kept play when it is one of the entries' (the one on air), for a restart.
  std::optional<cBreakPlan> BreakPlanOfKept(const std::vector<Schedule::cScheduleEntry>& aEntries,
                                            const cChannelPlay& kept) const;

private:
  struct cOnAir {
    enum class eWhat { eNone, eEntry, eFiller, eOther };
    eWhat eKind = eWhat::eNone;
    std::string sEntry;
    int64_t nPlaySeq = 0;     // the core's number of the play; 0 until the play has begun
    uint64_t nSubmission = 0; // the player's call that began it
    int64_t nModules = 0;
    cBreakPlan plan;
    bool bFirstSeen = false;
    std::optional<tUtcTime> dtEnd;  // once its last module has left: when it ends, on its grid
    int64_t nFirstModule = 0;
    std::chrono::milliseconds firstEntryTime{0};  // of the entry's play before its first module
  };
  struct cCued {
    std::string sId;
    std::string sDir;
    int32_t nPlaytime = 0;
    std::shared_ptr<const cPlayPlan> pPlan;
  };

  // Runs a job on the lane and waits for it (cChannelError when it cannot, or refused).
  void onLane(std::function<void()> job);
  void post(std::function<void()> job, std::optional<tUtcTime> dtDue = std::nullopt);

  // All on the lane.
  void evaluate();
  bool act(const Schedule::cScheduleTimeline& timeline, const Schedule::cTimelinePoint& target, tUtcTime dtNow);
  bool startEntry(size_t nEntry, tUtcTime dtFirst, int64_t nFirstModule, std::optional<std::chrono::milliseconds> pausedFor,
                  const std::string& sWhy);
  bool joinEntry(size_t nEntry, const Schedule::cTimelinePoint& target, tUtcTime dtNow);
  void startFiller(tUtcTime dtFirst);
  // Ends the play of the schedule on air (and stops whatever plays) for a play at dtCut.
  void stopCurrent(tUtcTime dtCut, const std::string& sWhy);
  void endEntry(const std::string& sId, tUtcTime dtAt, const std::string& sWhy);
  void skipEntry(size_t nEntry, tUtcTime dtAt, const std::string& sWhy);
  void submitPlay(cChannelCommand command, const std::string& sEntry);
  std::shared_ptr<const cPlayPlan> cue(const Schedule::cScheduleEntry& entry);
  // Reads the content of the next entry to begin once its time is cueAhead away.
  void cueAhead(const Schedule::cScheduleTimeline& timeline, tUtcTime dtNow);
  void onModule(const cModuleOnAir& module, const cStreamPosition& position);
  void onEnded(int64_t nPlaySeq, ePlayEnd eEnd);
  void checkClock();
  void arm(const Schedule::cTimelinePoint& target, tUtcTime dtNow);
  void publishStatus(const Schedule::cScheduleTimeline& timeline, tUtcTime dtNow);
  void prune(tUtcTime dtNow);
  void tell(cScheduleAction::eWhat eWhat, const std::string& sEntry, std::string sDetail,
            IStreamerLogger::eStreamerLogLevel eLevel = IStreamerLogger::eStreamerLogLevel_INFO,
            std::optional<std::chrono::microseconds> offset = std::nullopt);

  // The entries as the timeline reads them: their planned starts on the channel's clock, and the
  // play on air ended where its last module puts its end.
  Schedule::cScheduleTimeline timeline(tUtcTime dtNow) const;
  tUtcTime onChannelClock(tUtcTime dtScheduled) const { return dtScheduled - m_skew; }
  Schedule::cScheduleEntry* entryOf(const std::string& sId);
  cBreakPlan breakPlanOf(const Schedule::cScheduleEntry& entry, const cPlayPlan& plan, int64_t nFirstModule) const;
  // How far into the entry's play its module nModule goes on air: its periods and breaks before it.
  std::chrono::milliseconds entryTimeOf(const Schedule::cScheduleEntry& entry, const cPlayPlan& plan, int64_t nModule) const;

  cChannelCore& m_core;
  IScheduleListener& m_listener;
  const cSchedulePlayerSettings m_settings;
  const std::shared_ptr<std::atomic<bool>> m_pAlive = std::make_shared<std::atomic<bool>>(true);

  // The lane's own.
  bool m_bStarted = false;
  std::vector<Schedule::cScheduleEntry> m_aEntries;  // by start; marks on the channel's clock
  cOnAir m_onAir;
  uint64_t m_nSubmissions = 0;
  cSchedulePlayerStatus::eMode m_eMode = cSchedulePlayerStatus::eMode::eAuto;
  tUtcTime m_dtManualSince{};
  tUtcTicks m_skew{0};  // the system's clock less the channel's
  uint64_t m_nTimer = 0;
  std::optional<cCued> m_cued;
  std::optional<tUtcTime> m_dtNextCue;
  std::shared_ptr<const cPlayPlan> m_pFillerPlan;
  std::optional<tUtcTime> m_dtFillerRetry;
  int64_t m_nFillerModules = 0;

  // Read on the send thread to hand on only the modules the player needs: the first of its play
  // and the last one of its content.
  std::atomic<int64_t> m_nWatchedSeq{0};  // -1: a play of its own is beginning
  std::atomic<int64_t> m_nWatchedLast{-1};
  std::atomic<bool> m_bWatchedFirstSeen{true};

  mutable std::mutex m_statusMutex;
  cSchedulePlayerStatus m_status;  // guarded by m_statusMutex
};

}  // namespace Brenlow::Streamer::Tool
