/*
 * Keeps a channel on its schedule: evaluate compares what the timeline wants on air with m_onAir,
 * starts, skips or cues entries, and arms a timer for the next instant that matters. Edits, timers
 * and the core's events bring their work to the channel's lane, so the entries and m_onAir need no
 * lock; the status copy has a mutex, and atomics filter the module events before they reach the
 * lane. A play is submitted to the core, whose answer brings the play number that ties later
 * events to it. Until Start has run, evaluate does nothing.
 */
#include "tools/streamer/channel/cSchedulePlayer.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "tools/streamer/channel/cChannelError.h"
#include "tools/streamer/channel/cPlayPlan.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Tool {

namespace {

using Schedule::cScheduleEntry;
using Schedule::cScheduleTimeline;
using Schedule::cTimelinePoint;
using Schedule::eEntryState;
using Schedule::eOnAir;
using Schedule::eStartMode;
using eWhat = cScheduleAction::eWhat;
using eMode = cSchedulePlayerStatus::eMode;
using eLevel = IStreamerLogger::eStreamerLogLevel;
using namespace std::chrono_literals;

// Entries that ended this long ago leave the player's memory; the database keeps them.
constexpr auto kKeptBehind = std::chrono::hours(6);
// How far ahead the timeline looks: entries beyond are looked at as the time comes.
constexpr auto kLookAhead = std::chrono::hours(72);
// After the core refuses the filler, act leaves it alone for this long. The refusal itself calls
// evaluate, so without the pause the filler would be submitted again at once.
constexpr auto kFillerRetry = std::chrono::seconds(10);
// Two reads of the system clock further apart than this leave a check of the clock for the next.
constexpr auto kClockReadSpread = std::chrono::milliseconds(5);
// How long an edit waits for the lane, as a control call waits for its turn.
constexpr auto kTurnLimit = std::chrono::seconds(5);
// Each round may change the plan (an entry skipped) and ask again; a schedule of far fewer
// changes at one instant than this is all there is.
constexpr int kMostRounds = 64;

// The sign is printed for positive offsets too: 1500 microseconds give "+1.5 ms".
std::string millisecondsText(std::chrono::microseconds offset) {
  return fmt::format("{:+.1f} ms", static_cast<double>(offset.count()) / 1000.0);
}

}  // namespace

std::string_view scheduleActionName(cScheduleAction::eWhat eAction) {
  switch (eAction) {
    case eWhat::eStarted: return "started";
    case eWhat::eEnded: return "ended";
    case eWhat::eSkipped: return "skipped";
    case eWhat::eRealigned: return "realigned";
    case eWhat::eHeld: return "held";
    case eWhat::eReleased: return "released";
    case eWhat::eNext: return "next";
  }
  // Reached only by a value outside the enumeration.
  return "started";
}

std::string_view scheduleModeName(cSchedulePlayerStatus::eMode eState) {
  switch (eState) {
    case eMode::eAuto: return "auto";
    case eMode::eHeld: return "held";
    case eMode::eManual: return "manual";
  }
  return "auto";
}

// Gaps in the settings are filled before they are stored, so the rest of the class calls wallClock
// and resolveDir without a check.
cSchedulePlayer::cSchedulePlayer(cChannelCore& core, IScheduleListener& listener, cSchedulePlayerSettings settings)
    : m_core(core), m_listener(listener), m_settings([&] {
        if (!settings.wallClock)
          settings.wallClock = [] { return std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()); };
        if (!settings.resolveDir) settings.resolveDir = [](const std::string& sDir) { return std::filesystem::path(sDir); };
        // arm uses this as the longest wait between two evaluations, so a zero here would have the
        // lane evaluate without a pause.
        settings.clockCheck = std::max(settings.clockCheck, std::chrono::milliseconds(10));
        return settings;
      }()) {}

cSchedulePlayer::~cSchedulePlayer() { Close(); }

// Must be called from outside the lane: a lane job that called it would wait for a job queued
// behind itself. A second call returns at once.
void cSchedulePlayer::Close() {
  if (!m_pAlive->load()) return;
  // Once this has run on the lane no job of the player's is in progress, and those still queued
  // find it closed.
  auto pDone = std::make_shared<std::promise<void>>();
  std::future<void> done = pDone->get_future();
  const std::shared_ptr<std::atomic<bool>> pAlive = m_pAlive;
  const uint64_t nTicket = m_core.get_Lane().Post(
      [this, pAlive, pDone] {
        // The timer's ticket belongs to the lane, so it is cancelled there. The exchange lets only
        // one of two overlapping calls do it.
        if (pAlive->exchange(false) && m_nTimer != 0) m_core.get_Lane().Cancel(std::exchange(m_nTimer, 0));
        pDone->set_value();
      },
      std::nullopt, cChannelLane::eKind::eAutomation);
  // A zero ticket means that the lane took no job, so the promise would never be fulfilled and a
  // wait would not end. The flag is then cleared by the line below alone.
  if (nTicket != 0) done.wait();
  m_pAlive->store(false);
}

// The job holds the alive flag itself, not just the player, so one that comes up after Close can
// read the flag without touching the player.
void cSchedulePlayer::post(std::function<void()> job, std::optional<tUtcTime> dtDue) {
  m_core.get_Lane().Post(
      [pAlive = m_pAlive, job = std::move(job)] {
        if (pAlive->load()) job();
      },
      dtDue, cChannelLane::eKind::eAutomation);
}

// Runs an edit on the lane while the caller waits, and brings its outcome back: what the job
// throws is caught there, carried in the promise and thrown again on the caller's thread. A
// cChannelError keeps its reason, any other exception becomes a std::runtime_error with the same
// text. Like Close, it must not be called from a lane job.
void cSchedulePlayer::onLane(std::function<void()> job) {
  struct cOutcome {
    bool bDone = false;
    std::optional<cChannelError::eReason> eRefusal;
    std::string sMessage;
  };
  auto pOutcome = std::make_shared<std::promise<cOutcome>>();
  std::future<cOutcome> outcome = pOutcome->get_future();
  const uint64_t nTicket = m_core.get_Lane().Post(
      [pAlive = m_pAlive, job = std::move(job), pOutcome] {
        cOutcome result;
        try {
          if (!pAlive->load()) throw cChannelError(cChannelError::eReason::eUnavailable, "the channel is stopping");
          job();
          result.bDone = true;
        } catch (const cChannelError& error) {
          result.eRefusal = error.get_Reason();
          result.sMessage = error.what();
        } catch (const std::exception& error) {
          result.sMessage = error.what();
        }
        pOutcome->set_value(std::move(result));
      },
      std::nullopt, cChannelLane::eKind::eAutomation);
  if (nTicket == 0) throw cChannelError(cChannelError::eReason::eUnavailable, "the channel is stopping");
  // A late job is given up only if Cancel confirms it; otherwise the call goes on waiting for the
  // outcome, however long it takes. Remove depends on this, because its job writes to a local
  // variable of the caller.
  if (outcome.wait_for(kTurnLimit) != std::future_status::ready && m_core.get_Lane().Cancel(nTicket))
    throw cChannelError(cChannelError::eReason::eBusy, "the channel's calls are busy; try again");
  const cOutcome result = outcome.get();
  if (result.bDone) return;
  if (result.eRefusal) throw cChannelError(*result.eRefusal, result.sMessage);
  throw std::runtime_error(result.sMessage);
}

// ---- starting, the core's events, the edits

void cSchedulePlayer::Start(std::vector<cScheduleEntry> aEntries) {
  // The order by start is an invariant of m_aEntries: timeline stops at the first entry too far
  // ahead, and Insert searches by halves.
  std::sort(aEntries.begin(), aEntries.end(),
            [](const cScheduleEntry& a, const cScheduleEntry& b) { return a.dtStart < b.dtStart; });
  // The filler is read once; a filler that cannot play is said here and tried again later.
  std::shared_ptr<const cPlayPlan> pFiller;
  if (m_settings.filler) {
    try {
      // Read on the caller's thread, so that the file work does not hold up the channel's lane.
      pFiller = std::make_shared<const cPlayPlan>(cPlayPlan::Read(m_settings.resolveDir(m_settings.filler->sDir),
                                                                  m_settings.filler->nPlaytime,
                                                                  m_core.get_Settings().eKind));
    } catch (const std::exception& error) {
      m_listener.OnLine(eLevel::eStreamerLogLevel_FAILURE, std::string("schedule: the filler cannot play: ") + error.what());
    }
  }
  onLane([this, aEntries = std::move(aEntries), pFiller]() mutable {
    // A second Start changes nothing; its entries are dropped.
    if (m_bStarted) return;
    m_bStarted = true;
    m_aEntries = std::move(aEntries);
    m_pFillerPlan = pFiller;
    m_nFillerModules = pFiller ? pFiller->get_Modules() : 0;
    // The first difference between the clocks is taken without a report. checkClock measures later
    // steps against it.
    m_skew = std::chrono::duration_cast<tUtcTicks>(m_settings.wallClock() - m_core.Now());

    // A kept play put back: its entry goes on, or the filler; anything else is an operator's.
    const cChannelStatus status = m_core.Status();
    if (status.nPlaytime && status.dir) {
      const tUtcTime dtNow = m_core.Now();
      const cTimelinePoint point = timeline(dtNow).At(dtNow);
      const auto isKept = [&](const std::string& sDir, int32_t nPlaytime) {
        try {
          return nPlaytime == *status.nPlaytime && m_settings.resolveDir(sDir) == *status.dir;
        } catch (const std::exception&) {
          return false;
        }
      };
      cOnAir adopted;
      adopted.nPlaySeq = m_core.StreamPosition().nPlaySeq;
      // The play began before this player did, so its first module is not waited for. Otherwise
      // onModule would take a module from the middle for the first, move the entry's start and
      // report it as started again.
      adopted.bFirstSeen = true;
      for (size_t n = 0; n < m_aEntries.size() && adopted.eKind == cOnAir::eWhat::eNone; ++n) {
        cScheduleEntry& entry = m_aEntries[n];
        const bool bOnAirByPlan = point.nEntry == n;
        const bool bPlaying = entry.eState == eEntryState::STARTED;
        if (!(bOnAirByPlan || bPlaying) || !isKept(entry.sDir, entry.nPlaytime)) continue;
        adopted.eKind = cOnAir::eWhat::eEntry;
        adopted.sEntry = entry.sId;
        try {
          const cPlayPlan plan = cPlayPlan::Read(*status.dir, entry.nPlaytime, m_core.get_Settings().eKind);
          adopted.nModules = plan.get_Modules();
          adopted.plan = breakPlanOf(entry, plan, 0);
        } catch (const std::exception&) {
          // When the production cannot be read now, the entry's planned count stands in, and the
          // adopted play has no break plan.
          adopted.nModules = entry.nModules;
        }
        if (entry.eState == eEntryState::PLANNED) {
          // It went on air before the restart, which kept no word of it.
          entry.eState = eEntryState::STARTED;
          entry.dtStarted = point.dtSince.value_or(dtNow);
          m_listener.OnEntryState(entry);
        }
      }
      if (adopted.eKind == cOnAir::eWhat::eNone && m_settings.filler &&
          isKept(m_settings.filler->sDir, m_settings.filler->nPlaytime)) {
        adopted.eKind = cOnAir::eWhat::eFiller;
        adopted.nModules = m_nFillerModules;
      }
      if (adopted.eKind == cOnAir::eWhat::eNone) {
        const bool bOneOfOurs = std::any_of(m_aEntries.begin(), m_aEntries.end(), [&](const cScheduleEntry& entry) {
          return isKept(entry.sDir, entry.nPlaytime);
        });
        // With the mode left on auto, the evaluate below may replace this play with the entry that
        // is due. Manual mode makes act leave it alone until a hard start, Next or Release.
        adopted.eKind = cOnAir::eWhat::eOther;
        // An entry whose time is over is the schedule's to end; anything else an operator put on.
        if (!bOneOfOurs) {
          m_eMode = eMode::eManual;
          m_dtManualSince = dtNow;
        }
      }
      m_onAir = adopted;
      if (adopted.eKind == cOnAir::eWhat::eEntry || adopted.eKind == cOnAir::eWhat::eFiller) {
        // From here the filter passes only the last data module: of a play with 100 modules, 0 to
        // 98 are dropped before they reach the lane.
        m_nWatchedLast = adopted.nModules - 1;
        m_nWatchedSeq = adopted.nPlaySeq;
        m_bWatchedFirstSeen = true;
      }
    }
    evaluate();
  });
}

// Filters through atomics alone, so that the lane does not get a job for each module. A watched
// number of 0 means that no play is watched, and -1 that one is submitted but its number is not
// known yet; then any module passes, and onModule compares the numbers on the lane. Once the first
// module has been seen, those before the last are dropped.
void cSchedulePlayer::OnModuleOnAir(const cModuleOnAir& module, const cStreamPosition& position) {
  const int64_t nWatched = m_nWatchedSeq.load();
  if (nWatched == 0 || (nWatched > 0 && nWatched != position.nPlaySeq)) return;
  if (m_bWatchedFirstSeen.load() && module.nDataModule < m_nWatchedLast.load()) return;
  if (!m_pAlive->load()) return;
  post([this, module, position] { onModule(module, position); });
}

void cSchedulePlayer::OnPlayEnded(ePlayEnd eEnd) {
  // Only a play that ended by itself is news: a stop is made by someone who knows. It is the
  // current play, so the latest number is its.
  if (eEnd == ePlayEnd_STOPPED || !m_pAlive->load()) return;
  // The number travels with the job, because another play may have begun by the time it runs;
  // onEnded drops a number that is no longer current.
  const int64_t nPlaySeq = m_core.StreamPosition().nPlaySeq;
  post([this, nPlaySeq, eEnd] { onEnded(nPlaySeq, eEnd); });
}

void cSchedulePlayer::OnCommand(const cChannelCommand& command, const cCommandSource& source, const std::string& sRefusal) {
  // The break automation may report from a send thread: only an operator's calls are read here,
  // and those come on the lane.
  if (!sRefusal.empty() || (source.eFrom != cCommandSource::eKind::eApi && source.eFrom != cCommandSource::eKind::eConsole))
    return;
  if (command.eCommand != cChannelCommand::eKind::ePlay && command.eCommand != cChannelCommand::eKind::eStop) return;
  if (!m_pAlive->load() || !m_bStarted) return;
  const tUtcTime dtNow = m_core.Now();
  const bool bPlay = command.eCommand == cChannelCommand::eKind::ePlay;
  if (m_onAir.eKind == cOnAir::eWhat::eEntry)
    endEntry(m_onAir.sEntry, dtNow, bPlay ? "an operator played another production" : "an operator stopped it");
  // Forgotten without a stop command, since the operator's call has already changed what the
  // channel plays.
  m_onAir = cOnAir{};
  if (bPlay) {
    m_onAir.eKind = cOnAir::eWhat::eOther;
    m_onAir.nPlaySeq = m_core.StreamPosition().nPlaySeq;
  }
  // An operator's play is not followed module by module; its number above is still needed to
  // recognise its end in onEnded.
  m_nWatchedSeq = 0;
  // A hold outlasts the operator's call: manual mode would let a hard start take the channel back.
  // After a stop, manual mode also keeps the filler and ordinary entries from filling the silence.
  if (m_eMode != eMode::eHeld) {
    m_eMode = eMode::eManual;
    m_dtManualSince = dtNow;
  }
  evaluate();
}

// Swaps the plan from the first new start onwards. The list must begin with its earliest entry,
// since its front sets the border: with a first start at 12:00, a planned entry at 11:30 stays and
// one at 13:00 goes. Entries that have started, ended or been skipped stay wherever they are. An
// empty list changes nothing, so it cannot be used to clear the plan.
void cSchedulePlayer::Replace(std::vector<cScheduleEntry> aEntries) {
  if (aEntries.empty()) return;
  onLane([this, aEntries = std::move(aEntries)]() mutable {
    const tUtcTime dtFrom = aEntries.front().dtStart;
    std::erase_if(m_aEntries, [&](const cScheduleEntry& entry) {
      return entry.eState == eEntryState::PLANNED && entry.dtStart >= dtFrom;
    });
    for (cScheduleEntry& entry : aEntries) m_aEntries.push_back(std::move(entry));
    std::stable_sort(m_aEntries.begin(), m_aEntries.end(),
                     [](const cScheduleEntry& a, const cScheduleEntry& b) { return a.dtStart < b.dtStart; });
    // An entry that came back under the same id may keep the cued plan for now; cue compares
    // folder and playtime before it uses it.
    if (m_cued && !entryOf(m_cued->sId)) m_cued.reset();
    evaluate();
  });
}

eScheduleDelete cSchedulePlayer::Remove(const std::string& sId) {
  eScheduleDelete eResult = eScheduleDelete::NOT_FOUND;
  onLane([&] {
    const auto found = std::find_if(m_aEntries.begin(), m_aEntries.end(),
                                    [&](const cScheduleEntry& entry) { return entry.sId == sId; });
    if (found == m_aEntries.end()) return;
    // Asked before the state, because an entry on air is also past PLANNED and would otherwise be
    // reported as merely started.
    if (m_onAir.eKind == cOnAir::eWhat::eEntry && m_onAir.sEntry == sId) {
      eResult = eScheduleDelete::ON_AIR;
      return;
    }
    if (found->eState != eEntryState::PLANNED) {
      eResult = eScheduleDelete::STARTED;
      return;
    }
    m_aEntries.erase(found);
    if (m_cued && m_cued->sId == sId) m_cued.reset();
    eResult = eScheduleDelete::DELETED;
    evaluate();
  });
  return eResult;
}

void cSchedulePlayer::Insert(cScheduleEntry entry) {
  onLane([this, entry = std::move(entry)]() mutable {
    // An entry with the same start as others goes in after them, and the order by start is kept
    // without a new sort.
    const auto at = std::upper_bound(m_aEntries.begin(), m_aEntries.end(), entry.dtStart,
                                     [](tUtcTime dtStart, const cScheduleEntry& other) { return dtStart < other.dtStart; });
    m_aEntries.insert(at, std::move(entry));
    evaluate();
  });
}

void cSchedulePlayer::Next() {
  onLane([this] {
    if (!m_bStarted) throw cChannelError(cChannelError::eReason::eRefused, "the channel plays no schedule");
    const tUtcTime dtNow = m_core.Now();
    const cTimelinePoint point = timeline(dtNow).At(dtNow);
    if (!point.nNextEntry)
      throw cChannelError(cChannelError::eReason::eRefused, "no entry of the schedule comes next");
    const size_t nNext = *point.nNextEntry;
    const std::string sId = m_aEntries[nNext].sId;
    const std::string sPlanned = Schedule::instantText(m_aEntries[nNext].dtStart);
    // This ends a hold or an operator's turn as well, and the mode stays auto even if the entry
    // then turns out not to play.
    m_eMode = eMode::eAuto;
    const std::string sWhy = "an operator brought the next entry (" + sId + ") on air";
    // The entry begins at its module 0 one lead from now, whatever its planned start. On false,
    // startEntry has already skipped it, so evaluate can look for what comes after before the
    // caller is told.
    if (!startEntry(nNext, dtNow + m_settings.lead, 0, std::nullopt, sWhy)) {
      evaluate();
      throw cChannelError(cChannelError::eReason::eBadRequest, "entry " + sId + " cannot play; it is skipped");
    }
    tell(eWhat::eNext, sId, "entry " + sId + " brought on air by an operator, planned for " + sPlanned);
    evaluate();
  });
}

void cSchedulePlayer::Hold() {
  onLane([this] {
    if (m_eMode == eMode::eHeld) return;
    // What is on air plays on. evaluate still skips missed entries and cues the next one; it
    // leaves out act, so a filler that ends is not looped either.
    m_eMode = eMode::eHeld;
    tell(eWhat::eHeld, "", "the schedule is held: it starts nothing until it is released");
    evaluate();
  });
}

void cSchedulePlayer::Release() {
  onLane([this] {
    if (m_eMode == eMode::eAuto) return;
    // Leaves manual mode as well as a hold. An entry whose time has already begun is then joined
    // part-way by joinEntry, not played from its start.
    m_eMode = eMode::eAuto;
    tell(eWhat::eReleased, "", "the schedule goes on");
    evaluate();
  });
}

cSchedulePlayerStatus cSchedulePlayer::Status() const {
  // This is the copy made by the last evaluate that settled, so a reader does not wait for the
  // lane.
  std::scoped_lock lock(m_statusMutex);
  return m_status;
}

std::optional<cBreakPlan> cSchedulePlayer::BreakPlanOfKept(const std::vector<cScheduleEntry>& aEntries,
                                                           const cChannelPlay& kept) const {
  if (kept.eState == ePlayState::eStopped) return std::nullopt;
  // The given entries still carry wall-clock starts, so they are compared with the wall clock and
  // not with the channel's. The player's own entries are not used.
  const tUtcTime dtNow = m_settings.wallClock();
  for (const cScheduleEntry& entry : aEntries) {
    const bool bMayPlay = entry.eState == eEntryState::STARTED ||
                          (entry.eState == eEntryState::PLANNED && entry.dtStart <= dtNow);
    if (!bMayPlay || entry.nPlaytime != kept.nPlaytime) continue;
    try {
      if (m_settings.resolveDir(entry.sDir) != std::filesystem::path(kept.sDir)) continue;
      const cPlayPlan plan = cPlayPlan::Read(kept.sDir, kept.nPlaytime, m_core.get_Settings().eKind);
      cBreakPlan breaks = breakPlanOf(entry, plan, 0);
      // A play put back in a break resumes after that break; the restart lost when it began.
      if (kept.eState == ePlayState::ePaused) {
        // The map's key is the module a break follows. For restart module 50 the break after 50 is
        // taken, else the one after 49, else the length for breaks the plan does not name.
        const auto found = breaks.breaks.find(kept.nRestartModule);
        const auto before = breaks.breaks.find(kept.nRestartModule - 1);
        breaks.startPaused = found != breaks.breaks.end()    ? found->second
                             : before != breaks.breaks.end() ? before->second
                                                             : breaks.otherLength;
      }
      return breaks;
    } catch (const std::exception&) {
      // An entry whose folder or production cannot be read is passed over, and a later one may
      // still match.
      continue;
    }
  }
  return std::nullopt;
}

// ---- the plan against what plays

cScheduleTimeline cSchedulePlayer::timeline(tUtcTime dtNow) const {
  // The copies are the front part of m_aEntries in the same order, so an index from the timeline
  // is used directly on m_aEntries. Their starts are moved to the channel's clock, while those in
  // m_aEntries stay on the wall clock; mixing the two would shift a comparison by the skew.
  std::vector<cScheduleEntry> aEntries;
  aEntries.reserve(m_aEntries.size());
  for (const cScheduleEntry& entry : m_aEntries) {
    if (onChannelClock(entry.dtStart) > dtNow + kLookAhead) break;
    cScheduleEntry& copy = aEntries.emplace_back(entry);
    copy.dtStart = onChannelClock(entry.dtStart);
    // The play on air whose last module has left ends at the slot after it, whenever that is.
    if (m_onAir.eKind == cOnAir::eWhat::eEntry && m_onAir.dtEnd && entry.sId == m_onAir.sEntry &&
        copy.eState == eEntryState::STARTED) {
      copy.eState = eEntryState::ENDED;
      copy.dtEnded = m_onAir.dtEnd;
    }
  }
  std::optional<Schedule::cScheduleFiller> filler;
  if (m_settings.filler && m_pFillerPlan)
    filler = Schedule::cScheduleFiller{m_settings.filler->sDir, m_settings.filler->nPlaytime, m_nFillerModules};
  return cScheduleTimeline(std::move(aEntries), std::move(filler));
}

// The pointer goes into the vector, so it holds only until entries are added or removed.
cScheduleEntry* cSchedulePlayer::entryOf(const std::string& sId) {
  const auto found =
      std::find_if(m_aEntries.begin(), m_aEntries.end(), [&](const cScheduleEntry& entry) { return entry.sId == sId; });
  return found == m_aEntries.end() ? nullptr : &*found;
}

// Runs on the lane after edits, events and timers. Each round builds the timeline anew and lets
// act make one change; when nothing is left to change, the next entry is cued, the status
// published and the timer set.
void cSchedulePlayer::evaluate() {
  if (!m_bStarted || !m_pAlive->load()) return;
  // At most one timer is pending: an evaluation made early takes back the one set before, and arm
  // posts a new one.
  if (m_nTimer != 0) m_core.get_Lane().Cancel(std::exchange(m_nTimer, 0));
  // The clock comes first, since its skew moves all the starts the timeline sees. Pruning shifts
  // the indices, so it is done before a timeline is built and not between rounds.
  checkClock();
  tUtcTime dtNow = m_core.Now();
  prune(dtNow);
  for (int nRound = 0; nRound < kMostRounds; ++nRound) {
    dtNow = m_core.Now();
    // Entries whose time passed unplayed are missed, held or not.
    const cTimelinePoint now = timeline(dtNow).At(dtNow);
    // Skipping marks an entry without removing it, so the remaining indices stay valid. The
    // timeline is built again below because the marks may change it.
    for (const size_t nMissed : now.anMissed)
      skipEntry(nMissed, dtNow, "missed: its time passed without it going on air");
    const cScheduleTimeline plan = timeline(dtNow);
    // What is on air a start's lead from now: a start within it is made now, for its instant.
    const cTimelinePoint target = plan.At(dtNow + m_settings.lead);
    if (m_eMode != eMode::eHeld && act(plan, target, dtNow)) continue;
    cueAhead(plan, dtNow);
    publishStatus(plan, dtNow);
    arm(target, dtNow);
    return;
  }
  m_listener.OnLine(eLevel::eStreamerLogLevel_WARNING, "schedule: too many changes at one instant; looking again shortly");
  // An empty point offers no next change, so the timer rests on the clock check and on the cue,
  // end and retry times already known.
  arm(cTimelinePoint{}, dtNow);
}

// Takes one step towards the target. True means an entry was started or skipped, so evaluate must
// look again; false means there is nothing more to do now, which includes a filler just started.
bool cSchedulePlayer::act(const cScheduleTimeline& plan, const cTimelinePoint& target, tUtcTime dtNow) {
  const tUtcTime dtAhead = dtNow + m_settings.lead;
  using eOn = cOnAir::eWhat;
  switch (target.eWhat) {
    case eOnAir::ENTRY: {
      const size_t nEntry = *target.nEntry;
      const cScheduleEntry& entry = plan.get_Entries()[nEntry];
      if (m_onAir.eKind == eOn::eEntry && m_onAir.sEntry == entry.sId) return false;
      if (m_eMode == eMode::eManual) {
        // Only a hard start, on time and after the operator took over, takes the channel back.
        const bool bHardStart = entry.eMode == eStartMode::HARD && entry.eState == eEntryState::PLANNED &&
                                target.dtSince == entry.dtStart && entry.dtStart >= m_dtManualSince;
        if (!bHardStart) return false;
        m_eMode = eMode::eAuto;
      }
      joinEntry(nEntry, target, dtNow);
      return true;
    }
    case eOnAir::FILLER: {
      if (m_eMode == eMode::eManual || !m_pFillerPlan) return false;
      if (m_onAir.eKind == eOn::eFiller || m_onAir.eKind == eOn::eEntry) {
        // Looped, or after the entry's end: at the slot its last module ends.
        if (m_onAir.dtEnd && *m_onAir.dtEnd <= dtAhead) startFiller(std::max(*m_onAir.dtEnd, dtNow));
        return false;
      }
      // A play of the schedule's that ended may not be stopped yet: the filler's start stops it.
      if (m_onAir.eKind == eOn::eOther) return false;
      if (m_dtFillerRetry && dtNow < *m_dtFillerRetry) return false;
      // The gap's own beginning is used while it is still ahead; otherwise the first slot is one
      // lead from now.
      startFiller(target.dtSince && *target.dtSince >= dtNow ? *target.dtSince : dtAhead);
      return false;
    }
    case eOnAir::NOTHING:
      return false;
  }
  return false;
}

bool cSchedulePlayer::joinEntry(size_t nEntry, const cTimelinePoint& target, tUtcTime dtNow) {
  const cScheduleEntry& entry = m_aEntries[nEntry];
  const tUtcTime dtBegin = target.dtSince.value_or(dtNow);
  // On time, the first slot is exactly the planned instant, even when less than a full lead
  // remains.
  if (entry.eState == eEntryState::PLANNED && dtBegin >= dtNow)
    return startEntry(nEntry, dtBegin, 0, std::nullopt, "entry " + entry.sId + " starts");
  // Late (a restart, a takeover, an operator who gave the channel back): the first slot of its
  // grid still ahead, at the module the plan has there.
  const auto period = Schedule::modulePeriod();
  const tUtcTime dtEarliest = dtNow + m_settings.lead;
  // Rounds up to whole slots. With a period of 1000 ms and an earliest instant 2300 ms after the
  // beginning, this gives 3, so the entry is joined at 3000 ms; exactly 2000 ms would give 2. The
  // single tick taken off keeps an exact multiple from rounding up once more.
  const auto nSlots = (dtEarliest - dtBegin + period - tUtcTicks(1)) / period;
  const tUtcTime dtFirst = dtBegin + nSlots * period;
  const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(dtFirst - dtBegin);
  const cScheduleTimeline::cPosition position = cScheduleTimeline::PositionIn(entry, offset);
  if (position.nModule >= entry.nModules) {
    skipEntry(nEntry, dtNow, "its time is over");
    return true;
  }
  std::optional<std::chrono::milliseconds> pausedFor;
  if (position.nBreak) {
    // Inside one of its breaks: put on paused for the rest of it.
    std::chrono::milliseconds breakEnd{0};
    // A break's offset counts content alone, so the lengths of the breaks before it are added.
    // With a period of 1000 ms and breaks at 1500 for 3000 and at 4000 for 2000, the first is
    // moved to 2000 and ends at 5000, and the second ends at 4000 + 3000 + 2000 = 9000. Joined at
    // 8000, the play stays paused for 1000 ms.
    int64_t nBreaksMs = 0;
    const int64_t nPeriodMs = period.count();
    for (size_t n = 0; n <= *position.nBreak; ++n) {
      const auto& pause = entry.aBreaks[n];
      const int64_t nPauseAtMs = (pause.nAtMs + nPeriodMs - 1) / nPeriodMs * nPeriodMs;
      breakEnd = std::chrono::milliseconds(nPauseAtMs + nBreaksMs + pause.nMs);
      nBreaksMs += pause.nMs;
    }
    pausedFor = std::max(breakEnd - offset, std::chrono::milliseconds(0));
  }
  return startEntry(nEntry, dtFirst, position.nModule, pausedFor,
                    fmt::format("entry {} joined {} late, at module {}", entry.sId,
                                millisecondsText(std::chrono::duration_cast<std::chrono::microseconds>(dtFirst - dtBegin)),
                                position.nModule));
}

// Cues and checks the content before it touches what is on air, so an entry that cannot play
// leaves the current play running. False is returned only after the entry has been handed to
// skipEntry.
bool cSchedulePlayer::startEntry(size_t nEntry, tUtcTime dtFirst, int64_t nFirstModule,
                                 std::optional<std::chrono::milliseconds> pausedFor, const std::string& sWhy) {
  const cScheduleEntry entry = m_aEntries[nEntry];
  std::shared_ptr<const cPlayPlan> pPlan;
  try {
    pPlan = cue(entry);
  } catch (const std::exception& error) {
    skipEntry(nEntry, m_core.Now(), std::string("its content does not cue: ") + error.what());
    return false;
  }
  // The files may hold fewer modules than the entry was planned with, so the join position is
  // checked against the real count as well.
  if (nFirstModule >= pPlan->get_Modules()) {
    skipEntry(nEntry, m_core.Now(), "its content is shorter than the plan: nothing of it is left to play");
    return false;
  }
  cBreakPlan breaks = breakPlanOf(entry, *pPlan, nFirstModule);
  // breakPlanOf gives a break at the start its full length; a late join has only the rest of it
  // left.
  if (pausedFor) breaks.startPaused = *pausedFor;
  // This clears m_onAir and submits the stop, so it must come before the new play is recorded and
  // submitted.
  stopCurrent(dtFirst, "entry " + entry.sId + " follows");

  cScheduleEntry& kept = m_aEntries[nEntry];
  kept.eState = eEntryState::STARTED;
  // The entry's start is counted back from the first slot: a join at 12:10:00, at a module ten
  // minutes into the entry, gives 12:00:00. The timeline thus keeps the entry on its own grid.
  // onModule later replaces the value with one based on the real first packet.
  kept.dtStarted = dtFirst - entryTimeOf(kept, *pPlan, nFirstModule);
  kept.dtEnded.reset();

  cChannelCommand command = cChannelCommand::Play(pPlan->dir, entry.nPlaytime, breaks.startPaused.has_value());
  command.nFirstModule = nFirstModule;
  command.dtFirstDue = dtFirst;
  command.breakPlan = breaks;
  command.pPlan = pPlan;
  // Recorded before the play is submitted, because submitPlay and the answer to it work on this
  // record. The two numbers stay zero until they fill them in.
  m_onAir = cOnAir{cOnAir::eWhat::eEntry, entry.sId, 0, 0, pPlan->get_Modules(), breaks, false, std::nullopt,
                   nFirstModule, entryTimeOf(kept, *pPlan, nFirstModule)};
  m_listener.OnLine(eLevel::eStreamerLogLevel_INFO,
                    fmt::format("schedule: {}: playtime {} from {} at module {}, its first slot {}", sWhy,
                                entry.nPlaytime, pPlan->dir.string(), nFirstModule, Schedule::instantText(dtFirst)));
  submitPlay(std::move(command), entry.sId);
  return true;
}

void cSchedulePlayer::startFiller(tUtcTime dtFirst) {
  stopCurrent(dtFirst, "the filler follows");
  cBreakPlan breaks;
  // The filler has no planned breaks of its own, so this one length serves for those met in its
  // content.
  breaks.otherLength = m_settings.fillerBreaks;
  cChannelCommand command = cChannelCommand::Play(m_pFillerPlan->dir, m_settings.filler->nPlaytime, false);
  command.dtFirstDue = dtFirst;
  command.breakPlan = breaks;
  command.pPlan = m_pFillerPlan;
  m_onAir = cOnAir{cOnAir::eWhat::eFiller, "", 0, 0, m_nFillerModules, breaks, false, std::nullopt, 0, {}};
  submitPlay(std::move(command), "");
}

// Numbers each submission, so that a late answer can be told from the answer to the play now
// recorded in m_onAir.
void cSchedulePlayer::submitPlay(cChannelCommand command, const std::string& sEntry) {
  const uint64_t nSubmission = ++m_nSubmissions;
  m_onAir.nSubmission = nSubmission;
  m_nWatchedLast = m_onAir.nModules - 1;
  m_bWatchedFirstSeen = false;
  // Set before the submission, since the first module may be reported before the answer brings the
  // play number. The limit and the flag are stored first, so they already belong to the new play
  // when the filter opens.
  m_nWatchedSeq = -1;
  m_core.Submit(std::move(command), {cCommandSource::eKind::eSchedule, sEntry}, std::nullopt,
                [this, pAlive = m_pAlive, nSubmission, sEntry](const std::string& sRefusal) {
                  // If another play was started in the meantime, m_onAir is no longer this
                  // submission's, and the answer must not change it.
                  if (!pAlive->load() || m_onAir.nSubmission != nSubmission) return;
                  if (sRefusal.empty()) {
                    m_onAir.nPlaySeq = m_core.StreamPosition().nPlaySeq;
                    m_nWatchedSeq = m_onAir.nPlaySeq;
                    return;
                  }
                  const bool bFiller = m_onAir.eKind == cOnAir::eWhat::eFiller;
                  m_onAir = cOnAir{};
                  m_nWatchedSeq = 0;
                  if (bFiller) {
                    m_dtFillerRetry = m_core.Now() + kFillerRetry;
                    m_listener.OnLine(eLevel::eStreamerLogLevel_FAILURE, "schedule: the filler cannot play: " + sRefusal);
                  } else if (const auto found = std::find_if(m_aEntries.begin(), m_aEntries.end(),
                                                             [&](const cScheduleEntry& e) { return e.sId == sEntry; });
                             found != m_aEntries.end()) {
                    // skipEntry acts on planned entries alone, so the start that startEntry
                    // recorded in advance is taken back first.
                    found->eState = eEntryState::PLANNED;
                    found->dtStarted.reset();
                    skipEntry(static_cast<size_t>(found - m_aEntries.begin()), m_core.Now(),
                              "the channel refused to play it: " + sRefusal);
                  }
                  evaluate();
                });
}

// Ends the entry at the earlier of its known end and the cut: with an end at 12:00:00 and a cut at
// 12:00:05, it ended at 12:00:00.
void cSchedulePlayer::stopCurrent(tUtcTime dtCut, const std::string& sWhy) {
  if (m_onAir.eKind == cOnAir::eWhat::eEntry)
    endEntry(m_onAir.sEntry, m_onAir.dtEnd ? std::min(*m_onAir.dtEnd, dtCut) : dtCut, sWhy);
  m_onAir = cOnAir{};
  m_nWatchedSeq = 0;
  // Asks the core and not m_onAir, so an operator's play is stopped as well. The command carries
  // the schedule as its source, which OnCommand ignores; otherwise the player would take its own
  // stop for an operator's.
  if (m_core.Status().nPlaytime) m_core.Submit(cChannelCommand::Of(cChannelCommand::eKind::eStop), {cCommandSource::eKind::eSchedule, {}});
}

void cSchedulePlayer::endEntry(const std::string& sId, tUtcTime dtAt, const std::string& sWhy) {
  cScheduleEntry* pEntry = entryOf(sId);
  // Makes a second end harmless, such as a stop after the play has already come to its end: the
  // first time and reason stand, and the listener hears of it once.
  if (!pEntry || pEntry->eState != eEntryState::STARTED) return;
  pEntry->eState = eEntryState::ENDED;
  pEntry->dtEnded = dtAt;
  m_listener.OnEntryState(*pEntry);
  tell(eWhat::eEnded, sId, "entry " + sId + " ended: " + sWhy);
}

void cSchedulePlayer::skipEntry(size_t nEntry, tUtcTime dtAt, const std::string& sWhy) {
  cScheduleEntry& entry = m_aEntries[nEntry];
  if (entry.eState != eEntryState::PLANNED) return;
  entry.eState = eEntryState::SKIPPED;
  // A skipped entry needs an end time as well, because prune does not remove one without it.
  entry.dtEnded = dtAt;
  if (m_cued && m_cued->sId == entry.sId) m_cued.reset();
  m_listener.OnEntryState(entry);
  tell(eWhat::eSkipped, entry.sId, "entry " + entry.sId + " skipped: " + sWhy, eLevel::eStreamerLogLevel_FAILURE);
}

// Keeps the plan of one entry, so the files are read ahead of the start and not at it. Folder and
// playtime are part of the match, so an entry edited under the same id is read again. Changes to
// the files after the cue are not seen while the plan is kept.
std::shared_ptr<const cPlayPlan> cSchedulePlayer::cue(const cScheduleEntry& entry) {
  if (m_cued && m_cued->sId == entry.sId && m_cued->sDir == entry.sDir && m_cued->nPlaytime == entry.nPlaytime)
    return m_cued->pPlan;
  auto pPlan = std::make_shared<const cPlayPlan>(
      cPlayPlan::Read(m_settings.resolveDir(entry.sDir), entry.nPlaytime, m_core.get_Settings().eKind));
  // Thrown before the plan is stored, so an empty production is not found in the cue later.
  if (pPlan->get_Modules() <= 0) throw std::runtime_error("it holds no module");
  m_cued = cCued{entry.sId, entry.sDir, entry.nPlaytime, pPlan};
  return pPlan;
}

// Reads the next entry's files early, or notes when to do so. With a cueAhead of 60 s and a
// beginning at 12:00:00, an evaluation before 11:59:00 only leaves that instant in m_dtNextCue,
// for arm to wake at.
void cSchedulePlayer::cueAhead(const cScheduleTimeline& plan, tUtcTime dtNow) {
  m_dtNextCue.reset();
  // The next entry to begin, whatever comes before it.
  for (const Schedule::cTimelineSpan& span : plan.Spans(dtNow)) {
    const cScheduleEntry& entry = plan.get_Entries()[span.nEntry];
    // A beginning within the lead is left to act, so the search goes on to the first planned entry
    // after it.
    if (span.dtBegin <= dtNow + m_settings.lead || entry.eState != eEntryState::PLANNED) continue;
    if (span.dtBegin - m_settings.cueAhead > dtNow) {
      m_dtNextCue = span.dtBegin - m_settings.cueAhead;
      return;
    }
    try {
      (void)cue(entry);
    } catch (const std::exception& error) {
      // Said now, while the play before it goes on; the rest of the plan is looked at again.
      skipEntry(span.nEntry, dtNow, std::string("its content does not cue: ") + error.what());
      // Posted and not called, since an evaluation is still in progress and its caller goes on
      // using the plan built before the skip.
      post([this] { evaluate(); });
    }
    return;
  }
}

void cSchedulePlayer::onModule(const cModuleOnAir& module, const cStreamPosition& position) {
  // Modules of a play that was replaced while this job was queued are dropped here, as are those
  // without a data-module number.
  if (m_onAir.eKind == cOnAir::eWhat::eNone || position.nPlaySeq != m_onAir.nPlaySeq || module.nDataModule < 0) return;
  bool bChanged = false;
  if (!m_onAir.bFirstSeen) {
    m_onAir.bFirstSeen = true;
    m_bWatchedFirstSeen = true;
    bChanged = true;
    if (cScheduleEntry* pEntry = m_onAir.eKind == cOnAir::eWhat::eEntry ? entryOf(m_onAir.sEntry) : nullptr) {
      const tUtcTime dtFirstPacket = position.dtFirstPacket.value_or(module.dtSent);
      // The time from the entry's start to this module. If the play began at module 10, 30 s into
      // the entry, and module 12 is the first one seen, a period of 1 s gives 32 s. Subtracted
      // from the first packet's time, this shows how far the entry really lies from its planned
      // start.
      const std::chrono::milliseconds before =
          m_onAir.firstEntryTime + Schedule::modulePeriod() * (module.nDataModule - m_onAir.nFirstModule);
      pEntry->dtStarted = dtFirstPacket - before;
      m_listener.OnEntryState(*pEntry);
      const auto offset =
          std::chrono::duration_cast<std::chrono::microseconds>(*pEntry->dtStarted - onChannelClock(pEntry->dtStart));
      tell(eWhat::eStarted, pEntry->sId,
           fmt::format("entry {} on air: playtime {}, module {}, its first packet {} {} its start", pEntry->sId,
                       pEntry->nPlaytime, module.nDataModule, Schedule::instantText(dtFirstPacket),
                       millisecondsText(offset) + (offset.count() < 0 ? " before" : " after")),
           eLevel::eStreamerLogLevel_INFO, offset);
    }
  }
  // Both parts may apply to the same module, as in a production with a single one.
  if (module.eKind == eModuleKind_DATA && module.nDataModule == m_onAir.nModules - 1) {
    // The play ends at the slot after its last module, after a break that follows it.
    const auto found = m_onAir.plan.breaks.find(module.nDataModule);
    m_onAir.dtEnd = module.dtDue + Schedule::modulePeriod() +
                    (found != m_onAir.plan.breaks.end() ? found->second : std::chrono::milliseconds(0));
    // With the end known, the evaluation can already prepare what follows while the last module is
    // still running.
    bChanged = true;
  }
  if (bChanged) evaluate();
}

void cSchedulePlayer::onEnded(int64_t nPlaySeq, ePlayEnd eEnd) {
  // A play that was replaced has a different number, so its late end cannot end the entry that
  // followed it.
  if (m_onAir.eKind == cOnAir::eWhat::eNone || nPlaySeq != m_onAir.nPlaySeq) return;
  const tUtcTime dtNow = m_core.Now();
  // The end worked out from the last module is preferred to the present time, which is when this
  // job happened to run. A play that failed before its last module has no such end and takes the
  // present.
  if (m_onAir.eKind == cOnAir::eWhat::eEntry)
    endEntry(m_onAir.sEntry, m_onAir.dtEnd.value_or(dtNow),
             eEnd == ePlayEnd_FAILED ? "its play failed" : "its play came to its end");
  // An operator's own play that ends gives the channel back to the schedule.
  if (m_onAir.eKind == cOnAir::eWhat::eOther && m_eMode == eMode::eManual) m_eMode = eMode::eAuto;
  m_onAir = cOnAir{};
  m_nWatchedSeq = 0;
  // After the channel has stopped the play that ended, which it has just asked its lane for.
  post([this] { evaluate(); });
}

void cSchedulePlayer::checkClock() {
  // The channel's clock read between two of the system's: a thread put off between the reads (a
  // loaded machine) would look like a step, so such a reading waits for the next check.
  const tUtcTime dtWallBefore = m_settings.wallClock();
  const tUtcTime dtChannel = m_core.Now();
  const tUtcTime dtWallAfter = m_settings.wallClock();
  if (std::chrono::abs(dtWallAfter - dtWallBefore) > kClockReadSpread) return;
  // The middle of the two wall readings is set against the channel's: readings of 100.000 and
  // 100.004 s around a channel time of 90.000 s give a skew of 10.002 s.
  const auto skew = std::chrono::duration_cast<tUtcTicks>(dtWallBefore + (dtWallAfter - dtWallBefore) / 2 - dtChannel);
  const auto step = skew - m_skew;
  // Differences below a millisecond are ignored, but m_skew is left as it was, so a slow drift
  // adds up until it is large enough to be followed.
  if (std::chrono::abs(step) < std::chrono::milliseconds(1)) return;
  m_skew = skew;
  // Smaller steps are followed without a word; the new skew is already stored.
  if (std::chrono::abs(step) < m_settings.stepReported) return;
  tell(eWhat::eRealigned, "",
       fmt::format("the system clock stepped {:+.3f} s; the schedule follows it, its instants now {:+.3f} s from the "
                   "channel's clock; what has begun is not begun again",
                   std::chrono::duration<double>(step).count(), std::chrono::duration<double>(skew).count()),
       eLevel::eStreamerLogLevel_WARNING);
}

// Sets the one timer for the earliest instant at which something may have to be done, and at the
// latest after clockCheck.
void cSchedulePlayer::arm(const cTimelinePoint& target, tUtcTime dtNow) {
  tUtcTime dtWake = dtNow + m_settings.clockCheck;
  const auto consider = [&](tUtcTime dtAt) {
    // Instants already past are left out: a timer for one would be due at once and bring the same
    // evaluation again and again.
    if (dtAt > dtNow) dtWake = std::min(dtWake, dtAt);
  };
  // evaluate looks one lead ahead, so waking that much earlier is in time. With a lead of 2 s, a
  // change at 12:00:00 wakes the player at 11:59:58, unless a clock check comes first.
  if (target.dtNext) consider(*target.dtNext - m_settings.lead);
  if (m_dtNextCue) consider(*m_dtNextCue);
  if (m_onAir.dtEnd) consider(*m_onAir.dtEnd - m_settings.lead);
  if (m_dtFillerRetry) consider(*m_dtFillerRetry);
  m_nTimer = m_core.get_Lane().Post(
      [this, pAlive = m_pAlive] {
        if (!pAlive->load()) return;
        // This ticket has been used up, so it is forgotten before evaluate would try to cancel it.
        m_nTimer = 0;
        evaluate();
      },
      dtWake, cChannelLane::eKind::eAutomation);
}

void cSchedulePlayer::publishStatus(const cScheduleTimeline& plan, tUtcTime dtNow) {
  cSchedulePlayerStatus status;
  status.eState = m_eMode;
  if (m_onAir.eKind == cOnAir::eWhat::eEntry) status.sOnAir = m_onAir.sEntry;
  status.bFiller = m_onAir.eKind == cOnAir::eWhat::eFiller;
  // Taken at the present instant, while the target used for starting lies one lead ahead.
  const cTimelinePoint point = plan.At(dtNow);
  if (point.nNextEntry) {
    // Read from m_aEntries and not from the plan, whose starts are on the channel's clock: the
    // status gives the wall-clock start.
    const cScheduleEntry& next = m_aEntries[*point.nNextEntry];
    status.sNext = next.sId;
    status.dtNext = next.dtStart;
  }
  // The status is put together before the lock is taken, so a reader waits for no more than the
  // move.
  std::scoped_lock lock(m_statusMutex);
  m_status = std::move(status);
}

// Removes old entries from the front alone and stops at the first one still needed, so an old
// entry behind it stays for now. At 12:00 an entry that ended at 05:59 goes and one that ended at
// 06:01 stays. The last entry is kept whatever its age.
void cSchedulePlayer::prune(tUtcTime dtNow) {
  size_t nGone = 0;
  while (nGone + 1 < m_aEntries.size()) {
    const cScheduleEntry& entry = m_aEntries[nGone];
    const bool bOver = entry.eState == eEntryState::ENDED || entry.eState == eEntryState::SKIPPED;
    if (!bOver || !entry.dtEnded || *entry.dtEnded > dtNow - kKeptBehind) break;
    ++nGone;
  }
  m_aEntries.erase(m_aEntries.begin(), m_aEntries.begin() + static_cast<std::ptrdiff_t>(nGone));
}

void cSchedulePlayer::tell(cScheduleAction::eWhat eAction, const std::string& sEntry, std::string sDetail,
                           IStreamerLogger::eStreamerLogLevel eLevelOfLine, std::optional<std::chrono::microseconds> offset) {
  m_listener.OnScheduleAction(cScheduleAction{eAction, sEntry, m_core.Now(), std::move(sDetail), eLevelOfLine, offset});
}

// Turns the entry's breaks, given as content offsets, into breaks after data modules, for a play
// that begins at nFirstModule. Breaks that fall on the same module are added together.
cBreakPlan cSchedulePlayer::breakPlanOf(const cScheduleEntry& entry, const cPlayPlan& plan, int64_t nFirstModule) const {
  cBreakPlan breaks;
  const int64_t nPeriodMs = Schedule::modulePeriod().count();
  std::vector<int64_t> anPauses;
  for (size_t n = 0; n < plan.aTriggers.size(); ++n)
    if (plan.aTriggers[n] == eTriggerType_PAUSE_PRODUCTION) anPauses.push_back(static_cast<int64_t>(n));
  std::chrono::milliseconds atStart{0};
  for (const Schedule::cScheduleBreak& pause : entry.aBreaks) {
    int64_t nAfter = 0;
    if (!anPauses.empty()) {
      // The segment end at or after its offset: the pause after the pause-trigger module.
      const auto found = std::find_if(anPauses.begin(), anPauses.end(),
                                      [&](int64_t nModule) { return (nModule + 1) * nPeriodMs >= pause.nAtMs; });
      if (found == anPauses.end()) continue;
      nAfter = *found;
    } else {
      // Without pause triggers the break goes to the next module boundary: with a period of 1000
      // ms, an offset of 1500 gives module 1, whose end is at 2000. An offset of 0 gives -1, which
      // means before module 0.
      nAfter = (pause.nAtMs + nPeriodMs - 1) / nPeriodMs - 1;
    }
    // For a play from module 10, a break after module 8 is over and is dropped, one after 9 makes
    // the play start paused, and later ones go into the map.
    if (nAfter < nFirstModule - 1) continue;
    if (nAfter == nFirstModule - 1)
      atStart += std::chrono::milliseconds(pause.nMs);
    else
      breaks.breaks[nAfter] += std::chrono::milliseconds(pause.nMs);
  }
  if (atStart.count() > 0) breaks.startPaused = atStart;
  return breaks;
}

// How far into the entry a module begins, breaks included. With a period of 1 s and breaks of 30 s
// after module 4 and 20 s after module 9, module 10 begins at 10 + 30 + 20 = 60 s.
std::chrono::milliseconds cSchedulePlayer::entryTimeOf(const cScheduleEntry& entry, const cPlayPlan& plan,
                                                       int64_t nModule) const {
  // Planned from module 0 even for a play joined later, since the breaks before the join count
  // towards the time as well.
  const cBreakPlan breaks = breakPlanOf(entry, plan, 0);
  std::chrono::milliseconds time = Schedule::modulePeriod() * nModule + breaks.startPaused.value_or(0ms);
  for (const auto& [nAfter, length] : breaks.breaks)
    if (nAfter < nModule) time += length;
  return time;
}

}  // namespace Brenlow::Streamer::Tool
