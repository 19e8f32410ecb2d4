/*
 * Runs one channel for the service: commands go in, events come out. Play commands go through
 * call() to the core, which reports back through the On... handlers; these write as-run rows,
 * history and events and tell the schedule player, if there is one. A restart needs an order:
 * construction reads the kept schedule, Restore uses it, StartSchedule hands it to the player. In
 * a cluster the send fence holds back what this node may not send, and m_nClusterEpoch, set by
 * TakeOver and cleared by GiveUp, marks its rows.
 */
#include "tools/streamer/serve/cChannel.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "tools/streamer/channel/cChannelError.h"
#include "tools/streamer/channel/cPlayPlan.h"
#include "tools/streamer/common/headerDescription.h"
#include "tools/streamer/common/utcTimeText.h"
#include "tools/streamer/output/cMuxSlots.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/schedule/channelScheduleContext.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"
#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

using eK = cChannelCommand::eKind;

// A module's slot on the play's grid.
constexpr int64_t kModulePeriodMs = std::chrono::duration_cast<std::chrono::milliseconds>(cMuxSlots::smk_modulePeriod).count();

// How long an answer waits for the database to keep what the call changed.
constexpr auto kKeepWait = std::chrono::seconds(5);

// Tells a client whether the request is wrong (400), the moment is wrong (409) or a later try may
// do (503). The 500 is left for a value that matches none of the reasons listed.
int statusOf(cChannelError::eReason eReason) {
  switch (eReason) {
    case cChannelError::eReason::eBadRequest: return 400;
    case cChannelError::eReason::eRefused: return 409;
    case cChannelError::eReason::eBusy:
    case cChannelError::eReason::eUnavailable: return 503;
  }
  return 500;
}

// Rounded, not cut off: 1.005 s times 1000 comes out just below 1005 in binary floating point and
// would otherwise become 1004 ms. No value means that the configuration sets no length, which is
// not the same as zero.
std::optional<std::chrono::milliseconds> breakLengthOf(const cChannelConfig& config) {
  if (!config.breakSeconds) return std::nullopt;
  return std::chrono::milliseconds(std::llround(*config.breakSeconds * 1000.0));
}

// Taken once, as the core is built. The break length goes through breakLengthOf here and in
// ApplyAtOnce, so a start and a later change convert it alike.
cChannelSettings settingsOf(const cChannelConfig& config, const std::shared_ptr<cPsiPacer>& pPsiPacer) {
  cChannelSettings settings;
  settings.sName = config.sName;
  settings.eKind = config.eKind;
  settings.output.sTarget = config.sOutput;
  settings.output.sSecondTarget = config.sSecondOutput;
  settings.output.bPsi = config.bPsi;
  settings.output.nMuxRate = config.nMuxRate;
  settings.output.bAppend = true;
  settings.output.pPsiPacer = pPsiPacer;
  settings.sPlatform = config.sPlatform;
  if (config.headerXml) settings.pHeaderInfo = readHeaderDescription(*config.headerXml);
  settings.sCues = config.sCues;
  settings.breakLength = breakLengthOf(config);
  return settings;
}

// The schedule kept from this far back is read at start: an entry on air began before now.
constexpr auto kScheduleBehind = std::chrono::hours(24);
// The window is fixed at construction: it ends 9600 hours after the start and does not move while
// the channel runs.
constexpr auto kScheduleAhead = std::chrono::hours(24 * 400);

// resolveDir keeps a bare pointer to the content root, so the root must outlive the player that
// holds these settings.
Tool::cSchedulePlayerSettings playerSettings(const cChannelConfig& config, const cChannelServices& services) {
  cSchedulePlayerSettings settings;
  if (config.filler) settings.filler = Schedule::cScheduleFiller{config.filler->sDir, config.filler->nPlaytime, 0};
  if (const cContentRoot* pRoot = services.pContentRoot)
    settings.resolveDir = [pRoot](const std::string& sDir) { return pRoot->ResolveDirectory(sDir); };
  if (config.breakSeconds) settings.fillerBreaks = std::chrono::milliseconds(std::llround(*config.breakSeconds * 1000.0));
  return settings;
}

// Console and API calls share one source in the history. A value outside the enumerators is put
// down to the service.
eHistorySource historySourceOf(cCommandSource::eKind eFrom) {
  switch (eFrom) {
    case cCommandSource::eKind::eConsole:
    case cCommandSource::eKind::eApi: return eHistorySource::API;
    case cCommandSource::eKind::eSchedule: return eHistorySource::SCHEDULE;
    case cCommandSource::eKind::eAutomation: return eHistorySource::AUTOMATION;
    case cCommandSource::eKind::eCues: return eHistorySource::CUES;
    case cCommandSource::eKind::eService: return eHistorySource::SERVICE;
  }
  return eHistorySource::SERVICE;
}

// What a call did, for people reading the history.
std::string commandDetail(const cChannelCommand& command) {
  // Only what departs from the plain case is added: module 0 is not mentioned, while a paused play
  // of playtime 7 from module 3 reads "playtime 7 from <dir> at module 3, paused". Commands that
  // fall to the default give no detail, as the history row already carries their name.
  switch (command.eCommand) {
    case eK::ePlay: {
      std::string sDetail = fmt::format("playtime {} from {}", command.nPlaytime, command.dir.string());
      if (command.nFirstModule > 0) sDetail += fmt::format(" at module {}", command.nFirstModule);
      if (command.dtFirstDue) sDetail += ", its first slot " + utcTimeText(*command.dtFirstDue);
      if (command.bStartPaused) sDetail += ", paused";
      return sDetail;
    }
    case eK::eSkip: return fmt::format("{} ms", command.nMs);
    case eK::eLivePause:
      return std::string(command.bHide ? "hiding" : "showing") +
             (command.nLivePauseMs ? fmt::format(", {} ms", *command.nLivePauseMs) : std::string());
    case eK::eLiveData: return command.sLiveBase + " from " + command.dir.string();
    default: return "";
  }
}

}  // namespace

// A hold limit of -1 stands for none, so that one atomic number can carry both cases. A time zone
// that is not found falls back to a default cChannelZone and does not fail the channel. The
// services are copied, not moved, because the later initializers still read the parameter. The
// core gets this object as its listener, which is why the handlers test m_pPlayer before they use
// it.
cChannel::cChannel(const cChannelConfig& config, cChannelServices services)
    : m_sName(config.sName), m_eKind(config.eKind), m_dMaxHoldSeconds(config.maxHoldSeconds.value_or(-1.0)),
      m_zone(Schedule::cChannelZone::Find(config.sTimezone).value_or(Schedule::cChannelZone{})), m_services(services),
      m_pCore(std::make_unique<cChannelCore>(settingsOf(config, services.pPsiPacer), services.pClock,
                                             static_cast<IChannelListener&>(*this),
                                             services.log.ChannelLogger(config.sName))) {
  // Without both a content root and schedule marks the channel has no player, and scheduleCall
  // answers 503 from then on.
  if (!m_services.pContentRoot || !m_services.pScheduleMarks) return;
  m_pPlayer = std::make_unique<cSchedulePlayer>(*m_pCore, static_cast<IScheduleListener&>(*this),
                                                playerSettings(config, services));
  // The core's clock, not the system's, so that the window is cut by the same time the channel
  // plays by.
  const tUtcTime dtNow = m_pCore->Now();
  try {
    // The entries only wait in m_aKeptEntries for now: Restore needs them for the break plan
    // before StartSchedule gives them away.
    m_aKeptEntries = Schedule::loadSchedule(m_services.database, m_sName, dtNow - kScheduleBehind, dtNow + kScheduleAhead);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("cannot read its schedule: ") + error.what());
  }
}

// Shutdown comes first, while the core can still tell its stream position. The player was built on
// a reference to the core, so it is destroyed before it.
cChannel::~cChannel() {
  Shutdown();
  // The core's threads end while everything they reach is whole.
  m_pPlayer.reset();
  m_pCore.reset();
}

void cChannel::Shutdown() {
  if (m_pPlayer) m_pPlayer->Close();
  m_pCore->Shutdown();
  // The destructor calls Shutdown again after an explicit call; the flag lets the stream end be
  // pushed at most once from here.
  if (std::exchange(m_bStreamEndKept, true)) return;
  // A cluster's standby has no stream end of its own to keep; an owner kept it as it gave up.
  if (!m_sClusterNode.empty() && m_nClusterEpoch.load() == 0) return;
  // Where the stream ended, exactly, after the rows of its last modules: a restart goes on from
  // there with no discontinuity a receiver would count.
  const cStreamPosition position = m_pCore->StreamPosition();
  // With no numbered play there is no position that a restart could go on from.
  if (position.nPlaySeq <= 0) return;
  cAsRunRow row;
  row.sChannel = m_sName;
  // The row stands for no module: -1 takes the place of a module number, and bProgressOnly says
  // that only its progress counts.
  row.nModule = -1;
  row.bProgressOnly = true;
  row.progress = asRunProgressOf(position);
  row.fence = cAsRunFence{m_sClusterNode, m_nClusterEpoch.load()};
  m_services.asRunWriter.Push(row);
}

// No value means ready. A channel without a play is ready as well, unless its last play failed:
// idle is a normal state, a failure is not.
std::optional<std::string> cChannel::NotReadyReason() const {
  const Tool::cChannelStatus status = m_pCore->Status();
  if (!status.nPlaytime) {
    if (!status.sFailure.empty()) return fmt::format("channel {}: its play failed: {}", m_sName, status.sFailure);
    return std::nullopt;
  }
  // A hiding live pause sends nothing, nor does a play held at its segment's end for the
  // operator's pause (that one has its hold limit); the first module of a play may be a slot away.
  if (status.bLivePaused || status.bOnAir || status.nState == cStreamer::eStreamerStreamState_WAITINGFORPAUSE)
    return std::nullopt;
  // A play gets 4 s to bring out its first module: one begun 3 s ago is still ready, one begun 5 s
  // ago with nothing on air is not.
  if (m_pCore->Now() - status.dtPlayStarted <= 2 * std::chrono::seconds(2)) return std::nullopt;
  return fmt::format("channel {}: playing, but no module has gone out for {}", m_sName,
                     status.lastModule ? fmt::format("{:.1f} s", std::chrono::duration<double>(
                                                                     m_pCore->Now() - status.lastModule->dtSent)
                                                                     .count())
                                       : std::string("its whole play"));
}

// Takes over just the two settings that can change under a running channel; the rest of the
// configuration was used up by the constructor. The hold limit is atomic because Metrics may read
// it meanwhile.
void cChannel::ApplyAtOnce(const cChannelConfig& config) {
  m_dMaxHoldSeconds.store(config.maxHoldSeconds.value_or(-1.0));
  m_pCore->SetBreakLength(breakLengthOf(config));
}

// Puts the service's status together from the core's own type of the same name, the output, the
// cues, the cluster and the player. These are read one after another, so the parts can be moments
// apart. It also runs inside the event handlers and takes m_ownerMutex, so a caller must not hold
// that mutex.
cChannelStatus cChannel::Status() const {
  const Tool::cChannelStatus core = m_pCore->Status();
  const cChannelOutput& output = m_pCore->get_Output();
  cChannelStatus status;
  status.sName = m_sName;
  status.eKind = m_eKind;
  status.nState = core.nState;
  status.nPlaytime = core.nPlaytime;
  status.nModulesOnAir = core.nModulesOnAir;
  if (core.lastModule)
    status.lastModule = cLastModule{core.lastModule->nModule, core.lastModule->eKind, core.lastModule->eTrigger,
                                    core.lastModule->dtDue, core.lastModule->dtSent};
  status.sOutput = output.Describe();
  status.nSendErrors = output.get_SendErrors();
  if (!core.sFailure.empty()) status.sFailure = core.sFailure;
  status.bLivePaused = core.bLivePaused;
  status.bOnAir = core.bOnAir;
  const cOutputCounters counters = output.TargetCounters();
  if (counters.srt) status.srt = cLinkStats{counters.srt->dRttMs, counters.srt->nRetransmitted, counters.srt->nDropped};
  // librist tells of no packet it dropped: those the sender could not hand over are its drops.
  if (counters.rist) status.rist = cLinkStats{counters.rist->dRttMs, counters.rist->nRetransmitted, counters.nSendErrors};
  if (const std::optional<Cues::cCueSource::cStatus> cues = m_pCore->CueStatus())
    status.sCues = std::string(Cues::cCueSource::StateName(cues->eState));
  if (!m_sClusterNode.empty()) {
    // Owner and epoch are read under one lock, so a status cannot pair a new owner with the epoch
    // of the one before.
    std::scoped_lock lock(m_ownerMutex);
    status.sOwner = m_sOwner;
    status.nEpoch = m_nOwnerEpoch;
  }
  if (m_pPlayer) {
    const cSchedulePlayerStatus schedule = m_pPlayer->Status();
    status.schedule = cScheduleStatus{std::string(scheduleModeName(schedule.eState)), schedule.sOnAir, schedule.bFiller,
                                      schedule.sNext, schedule.dtNext};
  }
  return status;
}

// Metrics are in seconds where the status has milliseconds: a round trip of 40 ms becomes 0.04. A
// negative hold limit is left out, not reported as a number.
cChannelMetrics cChannel::Metrics() const {
  const Tool::cChannelStatus status = m_pCore->Status();
  cChannelMetrics metrics;
  metrics.sName = m_sName;
  metrics.anModulesByKind = m_pCore->ModulesByKind();
  metrics.nState = status.nState;
  metrics.lateness = m_lateness.Snapshot();
  metrics.nSendErrors = m_pCore->get_Output().get_SendErrors();
  metrics.nPlayFailures = status.nPlayFailures;
  metrics.bOnAir = status.bOnAir;
  metrics.dStateSeconds = std::chrono::duration<double>(m_pCore->Now() - status.dtStateSince).count();
  if (const double dHold = m_dMaxHoldSeconds.load(); dHold >= 0) metrics.holdLimitSeconds = dHold;
  const cOutputCounters counters = m_pCore->get_Output().TargetCounters();
  if (counters.srt)
    metrics.srt = cChannelMetrics::cLink{counters.srt->dRttMs / 1000.0, counters.srt->nRetransmitted, counters.srt->nDropped};
  if (counters.rist)
    metrics.rist = cChannelMetrics::cLink{counters.rist->dRttMs / 1000.0, counters.rist->nRetransmitted, counters.nSendErrors};
  if (const std::optional<Cues::cCueSource::cStatus> cues = m_pCore->CueStatus())
    metrics.cues = cChannelMetrics::cCues{cues->counters, cues->eState == Cues::cCueSource::eCueState::eUp};
  metrics.scheduleOffset = m_scheduleOffset.Snapshot();
  metrics.nScheduleMissed = m_nScheduleMissed.load();
  return metrics;
}

// ---- the core's events ----

void cChannel::OnModuleOnAir(const cModuleOnAir& module, const cStreamPosition& position) {
  // A module the fence held back never went on air from here: it has no row.
  if (m_pCore->get_Output().get_Fence().Admits())
    m_services.asRunWriter.Push(m_sName, module, asRunProgressOf(position),
                                cAsRunFence{m_sClusterNode, m_nClusterEpoch.load()});
  // After its row: a channel given up at this boundary keeps its stream end after it.
  {
    // Counted under the mutex that GiveUp waits with. Otherwise a module could leave between
    // GiveUp's look at the count and its going to sleep, and the wake-up would be lost.
    std::scoped_lock lock(m_boundaryMutex);
    ++m_nModulesLeft;
  }
  m_boundary.notify_all();
  // From the module's first packet, which leaves at its slot; the bursts after it are the pacing.
  m_lateness.Observe(std::chrono::duration<double>(position.dtFirstPacket.value_or(module.dtSent) - module.dtDue).count());
  m_services.events.Publish(cModuleEvent{cWireName(m_sName), module.nPlaytimeId, module.nDataModule, module.eKind,
                                         module.eTrigger, module.dtDue, module.dtSent, module.bLiveData,
                                         m_sClusterNode.empty() ? std::nullopt
                                                                : std::optional<cWireName>(cWireName(m_sClusterNode))});
  if (m_pPlayer) m_pPlayer->OnModuleOnAir(module, position);
}

// The exchange compares and stores in one step. States 2, 2, 3 after a 1 give two state events but
// three status events. Status() calls back into the core, so this handler must not be called under
// a core lock that Status() takes too.
void cChannel::OnStatusChanged(int32_t nPlaytime, int32_t nState) {
  // A state event for a change of the stream's state; the whole status for any change.
  if (m_nPublishedState.exchange(nState) != nState)
    m_services.events.Publish(cStateEvent{cWireName(m_sName), nPlaytime, nState});
  m_services.events.Publish(cStatusEvent{Status()});
}

// The failure text is passed on only for a failed play, which also gets a history row. The event
// goes out before the player hears of the end, so whatever the player starts in answer is
// published after it.
void cChannel::OnPlayEnded(int32_t nPlaytime, ePlayEnd eEnd, const std::string& sFailure) {
  m_services.events.Publish(cEndedEvent{cWireName(m_sName), nPlaytime, eEnd,
                                        eEnd == ePlayEnd_FAILED ? std::optional<std::string>(sFailure) : std::nullopt});
  if (eEnd == ePlayEnd_FAILED)
    history(HistoryWhat::kFailure, fmt::format("playtime {}: {}", nPlaytime, sFailure), eHistorySource::SERVICE);
  if (m_pPlayer) m_pPlayer->OnPlayEnded(eEnd);
}

// A refused command leaves no history row, since it changed nothing, but the player is told of it
// together with the refusal.
void cChannel::OnCommand(const cChannelCommand& command, const cCommandSource& source, const std::string& sRefusal) {
  if (sRefusal.empty()) {
    const eHistorySource eSource = historySourceOf(source.eFrom);
    std::string sDetail = commandDetail(command);
    // The schedule names the entry it plays for in source.sDetail. A play from the schedule with
    // no entry is therefore the filler, and the row says so.
    if (eSource == eHistorySource::SCHEDULE && source.sDetail.empty() && command.eCommand == eK::ePlay)
      sDetail = "the filler: " + sDetail;
    // Dated by when the call began, not by when this row is written.
    history(commandName(command.eCommand), std::move(sDetail), eSource,
            eSource == eHistorySource::SCHEDULE ? source.sDetail : std::string(), m_pCore->CallBegun());
  }
  if (m_pPlayer) m_pPlayer->OnCommand(command, source, sRefusal);
}

// Each action gives a log line, a history row and a fresh status. A schedule event goes out only
// for a start, an end or a skip; for the others eEvent stays empty. The offset is observed only
// where the action carries one, so a start without it does not count as zero.
void cChannel::OnScheduleAction(const cScheduleAction& action) {
  using eWhat = cScheduleAction::eWhat;
  std::string_view sWhat = HistoryWhat::kScheduleStarted;
  std::optional<eScheduleWhat> eEvent;
  switch (action.eAction) {
    case eWhat::eStarted:
      sWhat = HistoryWhat::kScheduleStarted;
      eEvent = eScheduleWhat::eStarted;
      if (action.offset) m_scheduleOffset.Observe(std::chrono::duration<double>(*action.offset).count());
      break;
    case eWhat::eEnded:
      sWhat = HistoryWhat::kScheduleEnded;
      eEvent = eScheduleWhat::eEnded;
      break;
    case eWhat::eSkipped:
      sWhat = HistoryWhat::kScheduleSkipped;
      eEvent = eScheduleWhat::eSkipped;
      m_nScheduleMissed.fetch_add(1);
      break;
    case eWhat::eRealigned: sWhat = HistoryWhat::kScheduleRealigned; break;
    case eWhat::eHeld: sWhat = HistoryWhat::kScheduleHeld; break;
    case eWhat::eReleased: sWhat = HistoryWhat::kScheduleReleased; break;
    case eWhat::eNext: sWhat = HistoryWhat::kScheduleNext; break;
  }
  m_services.log.Write(action.eLevel, m_sName, "schedule: " + action.sDetail);
  // An operator's hold, release or next is the API's; the rest the schedule did by itself.
  const bool bOperator = action.eAction == eWhat::eHeld || action.eAction == eWhat::eReleased || action.eAction == eWhat::eNext;
  history(sWhat, action.sDetail, bOperator ? eHistorySource::API : eHistorySource::SCHEDULE, action.sEntry);
  if (eEvent) m_services.events.Publish(cScheduleEvent{cWireName(m_sName), action.sEntry, *eEvent});
  m_services.events.Publish(cStatusEvent{Status()});
}

// The way an entry's state gets from the player to its record: the mark names channel and entry
// and carries the state with both times.
void cChannel::OnEntryState(const Schedule::cScheduleEntry& entry) {
  if (m_services.pScheduleMarks)
    m_services.pScheduleMarks->Mark({m_sName, entry.sId, std::string(Schedule::entryStateName(entry.eState)),
                                     entry.dtStarted, entry.dtEnded});
}

// Does nothing when the service keeps no history, so callers need not ask. Without dtAt the row
// takes the core's present time.
void cChannel::history(std::string_view sWhat, std::string sDetail, eHistorySource eSource, std::string sEntry,
                       std::optional<tUtcTime> dtAt) {
  if (!m_services.pHistory) return;
  m_services.pHistory->Push(cHistoryRow{0, m_sName, dtAt.value_or(m_pCore->Now()), std::string(sWhat), std::move(sDetail),
                                        std::string(historySourceName(eSource)), "", std::move(sEntry)});
}

// Keeps the number of the latest save, by which call() can tell whether its command changed the
// kept play.
void cChannel::OnKeptPlay(const cChannelPlay& play) { m_nLastKeptSave.store(m_services.keptPlays.Save(play)); }

void cChannel::OnLine(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) {
  m_services.log.Write(eLevel, m_sName, sLine);
}

// ---- control operations ----

void cChannel::call(const cChannelCommand& command) {
  // The save number is read before and after the command. If it was 7 and a pause makes it 8, the
  // answer waits for save 8; if it is still 7, nothing is to be kept and the answer goes out at
  // once. This relies on OnKeptPlay having run by the time Call returns.
  const uint64_t nSavedBefore = m_nLastKeptSave.load();
  try {
    m_pCore->Call(command, {cCommandSource::eKind::eApi, {}});
  } catch (const cChannelError& error) {
    throw cRequestError(statusOf(error.get_Reason()), error.what());
  }
  const uint64_t nSave = m_nLastKeptSave.load();
  if (nSave == nSavedBefore) return;
  // Answered as done only once a restart would not undo it.
  if (!m_services.keptPlays.WaitWritten(m_sName, nSave, std::chrono::steady_clock::now() + kKeepWait))
    throw cRequestError(503, "done on air, but the database does not keep the channel's play yet (it is tried again "
                             "until it does); a restart before then would put back the play as it was");
}

// This and the operations below only build a command; call() turns a refusal into an HTTP status
// and waits until the change is kept.
void cChannel::Play(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused) {
  call(cChannelCommand::Play(dir, nPlaytime, bStartPaused));
}

void cChannel::Stop() { call(cChannelCommand::Of(eK::eStop)); }
void cChannel::PrepareToPause() { call(cChannelCommand::Of(eK::ePrepare)); }
void cChannel::Pause() { call(cChannelCommand::Of(eK::ePause)); }
void cChannel::Resume() { call(cChannelCommand::Of(eK::eResume)); }
void cChannel::Skip(int32_t nMs) { call(cChannelCommand::Skip(nMs)); }

void cChannel::LivePause(bool bHide, std::optional<int32_t> nMs) {
  call(cChannelCommand::LivePause(bHide, nMs));
}

void cChannel::LiveResume() { call(cChannelCommand::Of(eK::eLiveResume)); }

void cChannel::LiveData(const std::filesystem::path& dir, const std::string& sBase) {
  call(cChannelCommand::LiveData(dir, sBase));
}

// A plain restart passes no grace for a slot already gone by, where TakeOver passes one module
// period.
void cChannel::Restore(const cChannelPlay& play, const std::filesystem::path& dir) {
  restore(play, dir, std::chrono::milliseconds(0));
}

// Finds where the kept play stopped from the as-run record and hands both to the core. Whatever
// goes wrong while reading is thrown on as a runtime_error, before the core has been touched.
void cChannel::restore(const cChannelPlay& play, const std::filesystem::path& dir, std::chrono::milliseconds lateGrace) {
  cRestartPoint point;
  point.lateGrace = lateGrace;
  try {
    // Where the play's own rows end, by module positions alone; a play kept before they were
    // kept (play number 0) goes on where its playtime's rows since it began end.
    const std::optional<cChannelProgress> progress = m_services.database.Progress(m_sName);
    if (play.nPlaySeq > 0) {
      // Progress under another play number says nothing about this play's modules, so the point
      // then stays without a last module. Its stream counters are still used below.
      if (progress && progress->nPlaySeq == play.nPlaySeq) {
        // A negative number means that no module has gone out yet. With last module 41 the history
        // row of a playing channel says module 42; with none it says -1 + 1 = 0.
        if (progress->nLastModule >= 0) point.nLastModule = progress->nLastModule;
        point.dtLastDue = progress->dtLastDue;
      }
    } else if (play.eState != ePlayState::eStopped) {
      point.nLastModule = m_services.database.LastModule(m_sName, play.nPlaytime, play.dtStarted);
    }
    // The stream goes on as one whichever play it carried last.
    if (progress) putStreamInto(point, progress->counters);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("cannot read the as-run record: ") + error.what());
  }
  cChannelPlay kept = play;
  // The kept directory gives way to the one the caller resolved, so the play opens its content
  // where it lies on this machine.
  kept.sDir = dir.string();
  // The break plan is worked out from m_aKeptEntries, so Restore has to run before StartSchedule
  // empties them.
  m_pCore->Restore(kept, point, m_pPlayer ? m_pPlayer->BreakPlanOfKept(m_aKeptEntries, kept) : std::nullopt);
  if (kept.eState != ePlayState::eStopped)
    history(HistoryWhat::kRestart,
            fmt::format("playtime {} from {} put back {}, at module {}", kept.nPlaytime, kept.sDir,
                        playStateName(kept.eState),
                        kept.eState == ePlayState::ePlaying ? point.nLastModule.value_or(-1) + 1 : kept.nRestartModule),
            eHistorySource::SERVICE);
}

// ---- the schedule

void cChannel::StartSchedule() {
  if (!m_pPlayer) return;
  // The exchange leaves the member empty, so the entries are handed over once and a second call
  // would pass none.
  m_pPlayer->Start(std::exchange(m_aKeptEntries, {}));
}

// Built anew from the database at each call and not from the player, so it tells what is stored.
Schedule::cScheduleContext cChannel::ScheduleContext(tUtcTime dtNow) const {
  if (!m_services.pContentRoot) throw cRequestError(503, "the channel keeps no schedule");
  return Schedule::channelScheduleContext(*m_services.pContentRoot, m_eKind, m_services.database, m_sName, dtNow);
}

// Maps the core's refusals as call() does, but does not wait for a kept play. A cRequestError
// thrown inside passes through unchanged.
void cChannel::scheduleCall(const std::function<void()>& call) {
  if (!m_pPlayer) throw cRequestError(503, "the channel keeps no schedule");
  try {
    call();
  } catch (const cChannelError& error) {
    throw cRequestError(statusOf(error.get_Reason()), error.what());
  }
}

void cChannel::ReplaceSchedule(const std::vector<Schedule::cScheduleEntry>& aEntries, const std::string& sDetail) {
  scheduleCall([&] {
    try {
      // Stored before the player hears of it: if the database refuses, the player goes on with the
      // schedule it had, and no history row is written.
      Schedule::storeSchedule(m_services.database, m_sName, aEntries);
    } catch (const cAsRunDatabaseError& error) {
      throw cRequestError(503, std::string("the schedule cannot be kept: ") + error.what());
    }
    m_pPlayer->Replace(aEntries);
  });
  history(HistoryWhat::kScheduleReplaced, sDetail, eHistorySource::API);
}

// Goes in three steps: read the row, take the entry out of the player, delete the row. The row
// comes first because it settles the 404 and gives the entry that is returned, or put back if the
// last step fails. The player's refusals come before the database is changed.
Schedule::cScheduleEntry cChannel::DeleteEntry(const std::string& sId) {
  std::optional<Schedule::cScheduleEntry> entry;
  scheduleCall([&] {
    std::optional<cScheduleEntryRow> row;
    try {
      row = m_services.database.ScheduleEntry(m_sName, sId);
    } catch (const cAsRunDatabaseError& error) {
      throw cRequestError(503, std::string("the schedule cannot be read: ") + error.what());
    }
    if (!row) throw cRequestError(404, "no schedule entry \"" + sId + "\"");
    entry = Schedule::entryOfRow(*row);
    // The player decides what is on air; the database follows it.
    switch (m_pPlayer->Remove(sId)) {
      case eScheduleDelete::ON_AIR: throw cRequestError(409, "entry \"" + sId + "\" is on air");
      case eScheduleDelete::STARTED: throw cRequestError(409, "entry \"" + sId + "\" has begun");
      case eScheduleDelete::DELETED:
      // An entry the player does not hold may still have a row, so this goes on to the database.
      case eScheduleDelete::NOT_FOUND: break;
    }
    try {
      const eScheduleDelete eDone = m_services.database.DeleteScheduleEntry(m_sName, sId, "");
      if (eDone == eScheduleDelete::STARTED) throw cRequestError(409, "entry \"" + sId + "\" has begun");
    } catch (const cAsRunDatabaseError& error) {
      // The row could not be deleted, so the entry goes back to the player; otherwise it would not
      // play now but could return with the next start.
      m_pPlayer->Insert(*entry);
      throw cRequestError(503, std::string("the schedule cannot be kept: ") + error.what());
    }
  });
  history(HistoryWhat::kScheduleDeleted,
          fmt::format("entry {} of {} deleted", sId, Schedule::instantText(entry->dtStart)), eHistorySource::API, sId);
  return *entry;
}

// The refusal concerns a schedule as a whole, so the event carries no entry id.
void cChannel::ScheduleRefused(const std::string& sWhy) {
  history(HistoryWhat::kScheduleRefused, sWhy, eHistorySource::API);
  m_services.events.Publish(cScheduleEvent{cWireName(m_sName), "", eScheduleWhat::eRefused});
}

// Next, hold and release write no history here: their rows come from OnScheduleAction, which puts
// them down to the API.
void cChannel::NextEntry() {
  scheduleCall([&] { m_pPlayer->Next(); });
}

void cChannel::HoldSchedule() {
  scheduleCall([&] { m_pPlayer->Hold(); });
}

void cChannel::ReleaseSchedule() {
  scheduleCall([&] { m_pPlayer->Release(); });
}

// ---- in a cluster

void cChannel::JoinCluster(std::string_view sNode) {
  // Written without a lock though the handlers read it, so the channel must join before modules
  // start to go out.
  m_sClusterNode = sNode;
  // A standby sends nothing until it owns the channel.
  m_pCore->get_Output().get_Fence().Shut();
}

// What the cluster says of the owner, for Status alone. This node's own claim is m_nClusterEpoch,
// which is not touched here.
void cChannel::set_Owner(std::optional<std::string> sOwner, int64_t nEpoch) {
  std::scoped_lock lock(m_ownerMutex);
  m_sOwner = std::move(sOwner);
  m_nOwnerEpoch = nEpoch;
}

void cChannel::TakeOver(int64_t nEpoch, const std::filesystem::path& contentRoot) {
  std::optional<cChannelPlay> kept;
  try {
    for (cChannelPlay& play : m_services.database.LoadPlays())
      if (play.sChannel == m_sName) kept = std::move(play);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("cannot read the channel's kept play: ") + error.what());
  }
  // Set before anything is restored, because the rows pushed from now on carry this epoch and
  // Shutdown takes 0 to mean that the node owns nothing.
  m_nClusterEpoch.store(nEpoch);
  history(HistoryWhat::kTakeover, fmt::format("on air from node {}, epoch {}", m_sClusterNode, nEpoch),
          eHistorySource::SERVICE);
  // Without a kept play the node still owns the channel; there is just nothing to put on air.
  if (!kept) return;
  // A node that takes a channel after its slot still sends that slot's module, at once, rather than
  // a whole period later: the owner died just before the slot, or its last module's row (written
  // a moment after the module left) died with it.
  constexpr std::chrono::milliseconds kLateGrace{kModulePeriodMs};
  try {
    // The directory is looked up again under this node's content root. A stopped play needs no
    // content, so its path is taken as it stands and a missing directory cannot spoil the
    // takeover.
    restore(*kept, kept->eState == ePlayState::eStopped ? std::filesystem::path(kept->sDir)
                                                        : cContentRoot(contentRoot).ResolveDirectory(kept->sDir),
            kLateGrace);
  } catch (...) {
    // A takeover that fails halfway is undone before the error goes on, so the node does not pass
    // for the owner of a channel it is not playing.
    m_nClusterEpoch.store(0);
    m_pCore->Release();
    throw;
  }
}

// A clean handover waits for a module boundary, releases the core, keeps the stream end and then
// shuts the fence. Otherwise the fence is shut first, so that nothing more leaves, and no stream
// end is written from here.
void cChannel::GiveUp(bool bCleanly) {
  cSendFence& fence = m_pCore->get_Output().get_Fence();
  if (!bCleanly) fence.Shut();
  if (bCleanly && m_pCore->Status().nState == cStreamer::eStreamerStreamState_RUNNING) {
    // At a module boundary: right after the next module has left, so that the next owner begins
    // with the module after it, at its own slot.
    std::unique_lock lock(m_boundaryMutex);
    const uint64_t nBefore = m_nModulesLeft;
    // The wait gives up the mutex, so OnModuleOnAir can count. It lasts at most a period and a
    // quarter, 2500 ms for a period of 2000, so a module that fails to come cannot hold up the
    // handover for good.
    m_boundary.wait_for(lock, std::chrono::milliseconds(kModulePeriodMs + kModulePeriodMs / 4),
                        [&] { return m_nModulesLeft != nBefore; });
  }
  m_pCore->Release();
  if (bCleanly) {
    // Read only after the release, so that it takes in what left while the core was let go.
    const cStreamPosition position = m_pCore->StreamPosition();
    if (position.nPlaySeq > 0) {
      cAsRunRow row;
      row.sChannel = m_sName;
      row.nModule = -1;
      row.bProgressOnly = true;
      row.progress = asRunProgressOf(position);
      // The row still needs this node's epoch, so the epoch is cleared only at the very end. The 0
      // then tells a later Shutdown that the stream end is not its to keep.
      row.fence = cAsRunFence{m_sClusterNode, m_nClusterEpoch.load()};
      m_services.asRunWriter.Push(row);
    }
  }
  fence.Shut();
  m_nClusterEpoch.store(0);
}

}  // namespace Brenlow::Streamer::Tool::Serve
