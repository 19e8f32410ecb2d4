#include "tools/streamer/channel/cChannelCore.h"

#include <fmt/format.h>

#include <future>
#include <utility>

#include "tools/streamer/channel/cBreakAutomation.h"
#include "tools/streamer/channel/cChannelError.h"
#include "tools/streamer/channel/cPlayPlan.h"
#include "tools/streamer/channel/cSendThreadActivity.h"
#include "tools/streamer/output/cTransportDescription.h"

namespace Brenlow::Streamer::Tool {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;
using eState = cStreamer::eStreamerStreamState;
using eK = cChannelCommand::eKind;
using eReason = cChannelError::eReason;

cChannelError refused(const std::string& sWhy) { return cChannelError(eReason::eRefused, sWhy); }

// A refusal of the library's (the state does not allow the call) is the channel's refusal; any
// other failure of a call passes as it is.
template <typename tCall>
void callLibrary(tCall call) {
  try {
    call();
  } catch (const cArgumentError& error) {
    throw refused(error.what());
  } catch (const cInvalidOperationError& error) {
    throw refused(error.what());
  }
}

constexpr auto kQuantum = std::chrono::milliseconds(2000);

// Where a paused play goes on after a restart: the pause module that went on air (sent again, the
// same bytes), or, with none (no segments, or none sent yet), the module it would send next.
int64_t restartModuleOfPause(int64_t nNext, int64_t nLastModule, eModuleKind eLastKind, eTriggerType eLastTrigger) {
  if (nLastModule >= 0 && (eLastKind == eModuleKind_GENERATED_PAUSE ||
                           (eLastKind == eModuleKind_DATA && eLastTrigger == eTriggerType_PAUSE_PRODUCTION)))
    return nLastModule;
  return nNext;
}

// How a call made on the lane ended, carried to the thread that waits for it as plain values:
// an exception handed between threads through a future is a copy-counted object that race
// checkers cannot follow, and the caller needs no more than this.
struct cOutcome {
  bool bDone = false;
  std::optional<eReason> eRefusal;  // a cChannelError; none with bDone false: another failure
  std::string sMessage;

  // Runs the call and keeps how it ended.
  template <typename tCall>
  static cOutcome Of(tCall call) {
    cOutcome outcome;
    try {
      call();
      outcome.bDone = true;
    } catch (const cChannelError& error) {
      outcome.eRefusal = error.get_Reason();
      outcome.sMessage = error.what();
    } catch (const std::exception& error) {
      outcome.sMessage = error.what();
    }
    return outcome;
  }
  // Raises on the waiting thread what the call raised.
  void Raise() const {
    if (bDone) return;
    if (eRefusal) throw cChannelError(*eRefusal, sMessage);
    throw std::runtime_error(sMessage);
  }
};

}  // namespace

// One play on air: its streamer and what the channel keeps of it. Made and dropped on the lane;
// the streamer's threads reach it through the observer while the streamer lives, which is as
// long as the play: the streamer is its last member, so its threads end first.
struct cChannelCore::cPlay {
  uint64_t nGeneration = 0;
  int64_t nPlaySeq = 0;
  cPlayPlan plan;
  bool bStartPaused = false;
  tUtcTime dtStarted{};
  cFastClock::tParticipant nSendParticipant = -1;
  std::unique_ptr<cSendThreadActivity> pActivity;
  std::unique_ptr<cBreakControl> pControl;
  std::unique_ptr<cBreakAutomation> pAutomation;

  // The lane's own.
  bool bAutomationBreak = false;  // the pause in force is the automation's, which ends it
  bool bLivePause = false;
  bool bLivePauseHides = false;
  bool bLiveByCues = false;                  // the live pause in force is a cue break
  std::optional<tUtcTime> dtLiveUntil;       // when the live pause in force ends by itself, as kept
  std::optional<uint64_t> nTimedLiveResume;  // the ticket of a live pause's own resume

  // The send thread's own, in the order of its events.
  std::optional<cModuleOnAir> lastOwnModule;  // of this play, any kind
  std::atomic<int64_t> nPendingSkipMs{0};
  std::atomic<bool> bStopping{false};  // its stop is under way: nothing of the send thread waits for the lane
  // The sending thread's (one at a time): the first packet after a module's event is the next
  // module's first.
  bool bFirstPacketPending = true;
  std::optional<tUtcTime> dtFirstPacket;

  // What the channel last kept of the play, from the lane or the send thread, one at a time: the
  // send thread's word on a pause may come after the lane has ended it, and must not bring it back.
  std::mutex keptMutex;
  std::optional<ePlayState> eKept;

  std::unique_ptr<cStreamer> pStreamer;  // last: its threads end before the rest goes
};

// What starts a play: a new one, or a kept one put back.
struct cChannelCore::cStart {
  cPlayPlan plan;
  bool bStartPaused = false;
  int64_t nFirstModule = 0;
  std::optional<tUtcTime> dtFirstDue;
  std::optional<cBreakPlan> breakPlan;  // the play's own breaks, in place of the channel's
  std::optional<bool> bArmedLiveHide;  // a live pause put back, hiding or not
  std::optional<tUtcTime> dtLiveUntil;  // and when it ends by itself
  bool bLiveByCues = false;
  bool bArmResume = false;  // the play goes on at the resume module of a break whose resume was given
  int64_t nPlaySeq = 0;
  tUtcTime dtStarted{};
};

class cChannelCore::cObserver final : public IStreamerObserver {
public:
  cObserver(cChannelCore& core, cPlay& play) : m_core(core), m_play(play) {}
  void OnModuleOnAir(const cModuleOnAir& module) override { m_core.onModuleOnAir(m_play, module); }
  void OnStateChanged(int32_t, int32_t nState) override { m_core.onStateChanged(m_play, nState); }
  void OnWaitingForResume(int32_t, int64_t nNextDataModule) override { m_core.onWaitingForResume(m_play, nNextDataModule); }
  void OnHeldForLivePause(int32_t) override { m_core.onHeldForLivePause(m_play); }
  void OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string& sFailure) override { m_core.onPlayEnded(m_play, eEnd, sFailure); }

private:
  cChannelCore& m_core;
  cPlay& m_play;
};

// The break automation's calls, one at a time with every other call of the channel.
class cChannelCore::cBreakControl final : public IBreakControl {
public:
  cBreakControl(cChannelCore& core, cPlay& play) : m_core(core), m_play(play) {}

  // Only a flag of the library's, set at once on the thread of the event (the send thread, or
  // the one that sent a live resume), so that the next module read already knows.
  void PrepareToPause() override { m_play.pStreamer->PrepareToPause(m_play.plan.nPlaytime); }
  // On the send thread that reported the pause-trigger module, before it reads on (it does not
  // sleep first when it catches up after a live pause), yet between two of the lane's calls.
  void PauseContent() override {
    cPlay& play = m_play;
    cChannelCore& core = m_core;
    core.m_pLane->RunHere(
        [&] {
          if (play.bStopping.load()) return;
          try {
            if (core.pause(true)) core.automationDone(cChannelCommand::eKind::ePause);
          } catch (const std::exception& error) {
            core.line(eLevel::eStreamerLogLevel_WARNING, std::string("break automation: ") + error.what());
          }
        },
        [&] { return play.bStopping.load(); });
  }
  void ResumeContent() override {
    m_core.automationCall(m_play.nGeneration, [this](cPlay&) {
      if (m_core.resume(true)) m_core.automationDone(cChannelCommand::eKind::eResume);
    });
  }
  void ScheduleResume(std::chrono::milliseconds after) override {
    cChannelCore& core = m_core;
    const uint64_t nGeneration = m_play.nGeneration;
    core.m_pLane->Post(
        [&core, nGeneration] {
          if (const std::shared_ptr<cPlay> pPlay = core.currentPlay(); pPlay && pPlay->nGeneration == nGeneration)
            pPlay->pAutomation->OnResumeDue();
        },
        core.m_pLane->Now() + after, cChannelLane::eKind::eAutomation);
  }

private:
  cChannelCore& m_core;
  cPlay& m_play;
};

// The programme's breaks, from the cue source's timer thread; the work goes to the lane.
class cChannelCore::cCueActions final : public Cues::ICueActions {
public:
  explicit cCueActions(cChannelCore& core) : m_core(core) {}
  void BreakOut(const Cues::cCueBreak& brk) override { m_core.cueBreakOut(brk); }
  void BreakReturn(const Cues::cCueReturn& ret) override { m_core.cueBreakReturn(ret); }

private:
  cChannelCore& m_core;
};

cChannelCore::cChannelCore(cChannelSettings settings, std::shared_ptr<cClock> pClock, IChannelListener& listener,
                           std::shared_ptr<IStreamerLogger> pLibraryLogger)
    : m_settings(std::move(settings)), m_pClock(std::move(pClock)), m_listener(listener),
      m_pLibraryLogger(std::move(pLibraryLogger)),
      m_pOutput(std::make_unique<cChannelOutput>(m_settings.output, m_settings.eKind, m_pClock,
                                                 [this](const std::string& sLine) { line(eLevel::eStreamerLogLevel_WARNING, sLine); })),
      m_pLane(std::make_unique<cChannelLane>(m_pClock)) {
  m_breakLength = m_settings.breakLength;
  m_status.dtStateSince = m_pLane->Now();
  if (m_settings.sCues) {
    m_pCueActions = std::make_unique<cCueActions>(*this);
    m_pCues = std::make_unique<Cues::cCueSource>(
        Cues::cCueSourceUrl::Parse(*m_settings.sCues), m_pClock, *m_pCueActions,
        [this](eLevel eLevel, const std::string& sLine) { line(eLevel, "cues: " + sLine); }, m_settings.cueOptions);
  }
}

cChannelCore::~cChannelCore() {
  // No cue reaches the lane after this.
  m_pCues.reset();
  Shutdown();
  // The play's threads end while everything they reach is whole.
  std::shared_ptr<cPlay> pPlay;
  {
    std::scoped_lock lock(m_statusMutex);
    pPlay = std::exchange(m_pPlay, nullptr);
  }
  pPlay.reset();
  m_pLane.reset();
}

void cChannelCore::line(eLevel eLevel, const std::string& sLine) const {
  try {
    m_listener.OnLine(eLevel, sLine);
  } catch (...) {
  }
}

void cChannelCore::statusChanged() {
  int32_t nPlaytime = -1;
  int32_t nState = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    nPlaytime = m_status.nPlaytime.value_or(-1);
    nState = m_status.nState;
  }
  m_listener.OnStatusChanged(nPlaytime, nState);
}

cChannelStatus cChannelCore::Status() const {
  cChannelStatus status;
  {
    std::scoped_lock lock(m_statusMutex);
    status = m_status;
  }
  status.bOnAir = status.lastModule && m_pLane->Now() - status.lastModule->dtSent <= 2 * kQuantum;
  return status;
}

cStreamPosition cChannelCore::StreamPosition() const {
  cStreamPosition position;
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  {
    std::scoped_lock lock(m_statusMutex);
    position.nPlaySeq = m_nKeptPlaySeq;
  }
  const auto* pMpeg = pPlay ? dynamic_cast<const cStreamerMpeg*>(pPlay->pStreamer.get()) : nullptr;
  position.nDataContinuity = pMpeg ? pMpeg->get_ContinuityCounter() : m_nNextContinuity.load();
  position.stream = m_pOutput->Continuity();
  return position;
}

std::optional<Cues::cCueSource::cStatus> cChannelCore::CueStatus() const {
  if (!m_pCues) return std::nullopt;
  return m_pCues->Status();
}

std::array<uint64_t, 6> cChannelCore::ModulesByKind() const {
  std::array<uint64_t, 6> anModules{};
  for (size_t n = 0; n < anModules.size(); ++n) anModules[n] = m_anModulesByKind[n].load();
  return anModules;
}

std::shared_ptr<cChannelCore::cPlay> cChannelCore::currentPlay() const {
  std::scoped_lock lock(m_statusMutex);
  return m_pPlay;
}

// ---- calls ----

void cChannelCore::Call(const cChannelCommand& command, const cCommandSource& source) {
  auto pOutcome = std::make_shared<std::promise<cOutcome>>();
  std::future<cOutcome> outcome = pOutcome->get_future();
  auto pBegun = std::make_shared<std::atomic<bool>>(false);
  const uint64_t nTicket = m_pLane->Post([this, command, source, pOutcome, pBegun] {
    pBegun->store(true);
    pOutcome->set_value(cOutcome::Of([&] { execute(command, source); }));
  });
  if (nTicket == 0) throw cChannelError(eReason::eUnavailable, "the channel is stopping");
  if (outcome.wait_for(m_settings.turnLimit) != std::future_status::ready && !pBegun->load() && m_pLane->Cancel(nTicket))
    throw cChannelError(eReason::eBusy, "the channel's calls are busy: its turn did not come within " +
                                            std::to_string(m_settings.turnLimit.count()) + " ms; try again");
  outcome.get().Raise();
}

void cChannelCore::Submit(cChannelCommand command, cCommandSource source, std::optional<tUtcTime> dtDue,
                          std::function<void(const std::string&)> done) {
  const cChannelLane::eKind eLane =
      source.eFrom == cCommandSource::eKind::eAutomation ? cChannelLane::eKind::eAutomation : cChannelLane::eKind::eOperator;
  m_pLane->Post(
      [this, command = std::move(command), source = std::move(source), done = std::move(done)] {
        std::string sRefusal;
        try {
          execute(command, source);
        } catch (const std::exception& error) {
          sRefusal = error.what();
          if (sRefusal.empty()) sRefusal = "refused";
        }
        if (done) done(sRefusal);
      },
      dtDue, eLane);
}

void cChannelCore::execute(const cChannelCommand& command, const cCommandSource& source) {
  m_dtCallBegun = Now();
  try {
    if (m_bClosing) throw cChannelError(eReason::eUnavailable, "the channel is stopping");
    switch (command.eCommand) {
      case eK::ePlay: play(command); break;
      case eK::eStop:
        if (!currentPlay()) throw refused("No content playing!");
        stop(false);
        break;
      case eK::ePrepare: {
        const std::shared_ptr<cPlay> pPlay = currentPlay();
        if (!pPlay) throw refused("No content playing!");
        callLibrary([&] { pPlay->pStreamer->PrepareToPause(pPlay->plan.nPlaytime); });
        break;
      }
      case eK::ePause: pause(source.eFrom == cCommandSource::eKind::eAutomation); break;
      case eK::eResume: resume(source.eFrom == cCommandSource::eKind::eAutomation); break;
      case eK::eSkip: skip(command.nMs); break;
      case eK::eLivePause: livePause(command, source); break;
      case eK::eLiveResume: liveResume(); break;
      case eK::eLiveData: liveData(command); break;
    }
  } catch (const std::exception& error) {
    m_listener.OnCommand(command, source, error.what());
    throw;
  }
  m_listener.OnCommand(command, source, "");
}

void cChannelCore::play(const cChannelCommand& command) {
  if (const std::shared_ptr<cPlay> pPlay = currentPlay())
    throw refused(fmt::format("Attempted to play playtime {0} when playtime {1} was already playing! Stop it first.",
                              command.nPlaytime, pPlay->plan.nPlaytime));
  cStart begin;
  // A plan read ahead stands for the production it was read from.
  const bool bReadAhead = command.pPlan && command.pPlan->dir == command.dir && command.pPlan->nPlaytime == command.nPlaytime &&
                          command.pPlan->eKind == m_settings.eKind;
  begin.plan = bReadAhead ? *command.pPlan : cPlayPlan::Read(command.dir, command.nPlaytime, m_settings.eKind);
  if (command.nFirstModule < 0 || (command.nFirstModule > 0 && command.nFirstModule >= begin.plan.get_Modules()))
    throw cChannelError(eReason::eBadRequest, fmt::format("playtime {} has no module {} (it holds {})", command.nPlaytime,
                                                          command.nFirstModule, begin.plan.get_Modules()));
  begin.bStartPaused = command.bStartPaused;
  begin.nFirstModule = command.nFirstModule;
  begin.dtFirstDue = command.dtFirstDue;
  begin.breakPlan = command.breakPlan;
  {
    std::scoped_lock lock(m_statusMutex);
    begin.nPlaySeq = ++m_nKeptPlaySeq;
  }
  begin.dtStarted = m_pLane->Now();
  start(begin);
}

void cChannelCore::Restore(const cChannelPlay& kept, const cRestartPoint& point, std::optional<cBreakPlan> breakPlan) {
  auto pOutcome = std::make_shared<std::promise<cOutcome>>();
  std::future<cOutcome> outcome = pOutcome->get_future();
  const uint64_t nTicket = m_pLane->Post([this, kept, point, breakPlan, pOutcome] {
    pOutcome->set_value(cOutcome::Of([&] {
      {
        std::scoped_lock lock(m_statusMutex);
        m_nKeptPlaySeq = std::max(m_nKeptPlaySeq, kept.nPlaySeq);
      }
      if (point.nDataContinuity) m_nNextContinuity = *point.nDataContinuity;
      if (point.stream) m_pOutput->Resume(*point.stream);
      if (kept.eState != ePlayState::eStopped) {
        if (m_bClosing) throw cChannelError(eReason::eUnavailable, "the channel is stopping");
        if (currentPlay()) throw refused("the channel plays already");
        cStart begin;
        begin.plan = cPlayPlan::Read(kept.sDir, kept.nPlaytime, m_settings.eKind);
        begin.bStartPaused = kept.eState == ePlayState::ePaused;
        begin.nPlaySeq = kept.nPlaySeq;
        begin.dtStarted = kept.dtStarted;
        begin.breakPlan = breakPlan;
        if (kept.eState == ePlayState::ePlaying) {
          begin.nFirstModule = point.nLastModule ? *point.nLastModule + 1 : 0;
          // The break before it had ended: its resume module goes on air as the resume.
          const auto nFirst = static_cast<size_t>(begin.nFirstModule);
          begin.bArmResume = kept.nRestartModule > 0 && begin.nFirstModule == kept.nRestartModule &&
                             nFirst < begin.plan.aTriggers.size() &&
                             begin.plan.aTriggers[nFirst] == eTriggerType_RESUME_PRODUCTION;
          // Back on the play's grid, at the first of its slots still ahead.
          if (point.dtLastDue) {
            const tUtcTime dtNow = m_pLane->Now();
            tUtcTime dtDue = *point.dtLastDue + kQuantum;
            if (dtDue < dtNow) {
              // Within the grace (a takeover), the module the record misses goes at once.
              if (dtNow - dtDue > point.lateGrace) dtDue += ((dtNow - dtDue) / kQuantum + 1) * kQuantum;
            } else if (dtDue > dtNow + kQuantum) {
              // The clock went back since the record: its old grid would hold the channel off air
              // for as long, so the play goes on at once, on a grid from now.
              line(eLevel::eStreamerLogLevel_WARNING,
                   fmt::format("the record's last slot lies {:.1f} s ahead of the clock, which went back; going on at once",
                               std::chrono::duration<double>(*point.dtLastDue - dtNow).count()));
              dtDue = dtNow;
            }
            begin.dtFirstDue = dtDue;
          }
        } else {
          begin.nFirstModule = kept.nRestartModule;
          if (kept.eState == ePlayState::eLivePaused) {
            begin.bArmedLiveHide = kept.bLiveHide;
            begin.dtLiveUntil = kept.dtLiveUntil;
            begin.bLiveByCues = kept.bLiveByCues;
          }
        }
        start(begin);
      }
    }));
  });
  if (nTicket == 0) throw cChannelError(eReason::eUnavailable, "the channel is stopping");
  outcome.get().Raise();
}

void cChannelCore::start(const cStart& begin) {
  const cPlayPlan& plan = begin.plan;
  auto pPlay = std::make_shared<cPlay>();
  pPlay->nGeneration = ++m_nGeneration;
  pPlay->nPlaySeq = begin.nPlaySeq;
  pPlay->plan = plan;
  pPlay->bStartPaused = begin.bStartPaused;
  pPlay->dtStarted = begin.dtStarted;
  // A streamer per play: the library keeps the first directory named for a playtime, and a
  // streamer of its own lets no live data queued for one play reach the next.
  pPlay->pStreamer = makeStreamer(m_settings.eKind);
  cStreamer& streamer = *pPlay->pStreamer;
  if (m_pLibraryLogger) streamer.set_Logger(m_pLibraryLogger);
  if (m_settings.sPlatform) streamer.set_Platform(m_settings.sPlatform);
  streamer.set_DeleteExpiredProdFlag(m_settings.bDeleteExpired);
  streamer.set_DataReadAhead(m_settings.nDataReadAhead);
  if (auto* pMpeg = dynamic_cast<cStreamerMpeg*>(&streamer)) {
    if (m_settings.pHeaderInfo) pMpeg->set_MpegHeaderInfo(m_settings.pHeaderInfo);
    pMpeg->set_ContinuityCounter(m_nNextContinuity.load());
  }
  streamer.m_delegateSendPacketToOutput = [pOutput = m_pOutput.get(), pPlayOfPackets = pPlay.get(),
                                            pClock = m_pClock.get()](std::span<const uint8_t> aPacket) {
    if (pPlayOfPackets->bFirstPacketPending) {
      pPlayOfPackets->bFirstPacketPending = false;
      pPlayOfPackets->dtFirstPacket = pClock->Now();
    }
    pOutput->Packet(aPacket);
  };
  try {
    streamer.SetContentDirectory(plan.nPlaytime, plan.dir.string());
    streamer.CueContent(plan.nPlaytime);
  } catch (const std::exception& error) {
    throw cChannelError(eReason::eBadRequest, libraryErrorText(error));
  }
  try {
    streamer.set_Clock(m_pOutput->Open(describeTransport(m_settings.eKind, plan.config.nStaticDataSize, plan.dataFile,
                                                         m_settings.pHeaderInfo)));
  } catch (const std::exception& error) {
    throw cChannelError(eReason::eBadRequest, error.what());
  }
  cFastClock* const pFast = m_pLane->get_FastClock();
  if (pFast) {
    // The thread PlayContent starts is at work from the start; its sleeps are its own.
    pPlay->nSendParticipant = pFast->AddParticipant(true);
    pFast->set_DefaultParticipant(pPlay->nSendParticipant);
  }
  pPlay->pActivity = std::make_unique<cSendThreadActivity>(streamer, plan.nPlaytime, pFast, pPlay->nSendParticipant,
                                                           m_pLane->get_HelperParticipant());
  if (begin.breakPlan || m_breakLength) {
    pPlay->pControl = std::make_unique<cBreakControl>(*this, *pPlay);
    pPlay->pAutomation = std::make_unique<cBreakAutomation>(
        *pPlay->pControl, plan.aTriggers, begin.breakPlan.value_or(cBreakPlan::Uniform(m_breakLength.value_or(kQuantum))));
  }
  streamer.set_Observer(std::make_shared<cObserver>(*this, *pPlay));
  {
    std::scoped_lock lock(m_statusMutex);
    m_pPlay = pPlay;
    m_status.nPlaytime = plan.nPlaytime;
    m_status.dir = plan.dir;
    m_status.nModulesOfPlay = 0;
    m_status.nNextDataModule = begin.nFirstModule;
    m_status.nDataBytes = plan.nDataBytes;
    m_status.nModuleSize = plan.config.nStaticDataSize;
    m_status.sFailure.clear();
    m_status.dtPlayStarted = begin.dtStarted;
    m_status.bLivePaused = begin.bArmedLiveHide.has_value();
    m_status.bLivePauseHides = begin.bArmedLiveHide.value_or(false);
  }
  const auto undo = [&] {
    {
      std::scoped_lock lock(m_statusMutex);
      m_pPlay.reset();
      m_status.nPlaytime.reset();
      m_status.dir.reset();
      m_status.bLivePaused = false;
    }
    if (pFast && pPlay->nSendParticipant >= 0) pFast->RemoveParticipant(pPlay->nSendParticipant);
    closeOutput();
  };
  try {
    if (pPlay->pAutomation) {
      // A restart goes on in mid-production, where the first module's trigger is not the one to announce.
      if (begin.nFirstModule == 0 || begin.bStartPaused) pPlay->pAutomation->OnPlayStarting(begin.bStartPaused);
      pPlay->bAutomationBreak = begin.bStartPaused;
    }
    if (begin.bArmedLiveHide) {
      streamer.ArmLivePause(*begin.bArmedLiveHide);
      pPlay->bLivePause = true;
      pPlay->bLivePauseHides = *begin.bArmedLiveHide;
      pPlay->bLiveByCues = begin.bLiveByCues;
      pPlay->dtLiveUntil = begin.dtLiveUntil;
    }
    if (begin.bArmResume) streamer.ArmResume();
    callLibrary([&] { streamer.PlayContentFrom(plan.nPlaytime, begin.bStartPaused, begin.nFirstModule, begin.dtFirstDue); });
  } catch (...) {
    undo();
    throw;
  }
  if (begin.bArmedLiveHide) {
    keep(*pPlay, ePlayState::eLivePaused, begin.nFirstModule, *begin.bArmedLiveHide);
    // Whoever was to end it went with the process that paused: its end is the channel's now.
    if (begin.dtLiveUntil) scheduleLiveResume(pPlay, *begin.dtLiveUntil);
  }
  else if (begin.bStartPaused)
    keep(*pPlay, ePlayState::ePaused, begin.nFirstModule);
  else
    keep(*pPlay, ePlayState::ePlaying);
  line(eLevel::eStreamerLogLevel_INFO,
       fmt::format("playing playtime {} from {} at module {}{}{}", plan.nPlaytime, plan.dir.string(), begin.nFirstModule,
                   begin.bStartPaused ? ", paused" : "", begin.bArmedLiveHide ? ", in its live pause" : ""));
  statusChanged();
}

void cChannelCore::stop(bool bKeepPlay) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) return;
  pPlay->bStopping.store(true);
  callLibrary([&] { pPlay->pStreamer->StopContent(pPlay->plan.nPlaytime); });
  if (pPlay->nTimedLiveResume) m_pLane->Cancel(*pPlay->nTimedLiveResume);
  // A fast play's hiding live pause that has not begun never will.
  if (pPlay->pActivity->CancelLivePauseAtCycleEnd()) m_pLane->ReleaseOperators();
  if (auto* pMpeg = dynamic_cast<const cStreamerMpeg*>(pPlay->pStreamer.get())) m_nNextContinuity = pMpeg->get_ContinuityCounter();
  {
    std::scoped_lock lock(m_statusMutex);
    m_pPlay.reset();
    m_status.nPlaytime.reset();
    m_status.dir.reset();
    m_status.bLivePaused = false;
    m_status.bLivePauseHides = false;
    if (m_status.nState != eState::eStreamerStreamState_STOPPED) m_status.dtStateSince = m_pLane->Now();
    m_status.nState = eState::eStreamerStreamState_STOPPED;
  }
  closeOutput();
  if (!bKeepPlay) keep(*pPlay, ePlayState::eStopped);
  statusChanged();
  // The play goes here, its streamer's threads with it; a thread that outlived its stop is joined.
}

void cChannelCore::closeOutput(bool bTarget) {
  try {
    if (bTarget)
      m_pOutput->CloseTarget();
    else
      m_pOutput->Close();
  } catch (const std::exception& error) {
    const std::string sMessage = std::string("the output's last write failed: ") + error.what();
    bool bPlayFailed = false;
    {
      std::scoped_lock lock(m_statusMutex);
      bPlayFailed = !m_status.sFailure.empty();
      if (!bPlayFailed) m_status.sFailure = sMessage;
    }
    // A play that failed on its output meets the same fault again when the output closes; its
    // failure line has been logged once already.
    line(bPlayFailed ? eLevel::eStreamerLogLevel_WARNING : eLevel::eStreamerLogLevel_FAILURE, sMessage);
  }
}

void cChannelCore::SetBreakLength(std::optional<std::chrono::milliseconds> breakLength) {
  m_pLane->Post([this, breakLength] {
    m_breakLength = breakLength;
    if (const std::shared_ptr<cPlay> pPlay = currentPlay(); pPlay && pPlay->pAutomation && breakLength)
      pPlay->pAutomation->set_BreakLength(*breakLength);
  });
}

void cChannelCore::Shutdown() {
  auto pDone = std::make_shared<std::promise<void>>();
  std::future<void> done = pDone->get_future();
  const uint64_t nTicket = m_pLane->Post([this, pDone] {
    if (!m_bClosing) {
      m_bClosing = true;
      try {
        stop(true);
      } catch (const std::exception& error) {
        line(eLevel::eStreamerLogLevel_FAILURE, std::string("stop at shutdown failed: ") + error.what());
      }
      closeOutput(true);
    }
    pDone->set_value();
  });
  if (nTicket != 0) done.wait();
  m_pLane->Close();
}

void cChannelCore::Release() {
  auto pDone = std::make_shared<std::promise<void>>();
  std::future<void> done = pDone->get_future();
  const uint64_t nTicket = m_pLane->Post([this, pDone] {
    if (!m_bClosing) {
      try {
        stop(true);
      } catch (const std::exception& error) {
        line(eLevel::eStreamerLogLevel_FAILURE, std::string("stop at release failed: ") + error.what());
      }
      closeOutput(true);
    }
    pDone->set_value();
  });
  if (nTicket != 0) done.wait();
}

bool cChannelCore::pause(bool bAutomation) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  // The automation neither pauses a paused play nor one an operator holds.
  if (bAutomation && pPlay->pStreamer->IsPaused()) return false;
  int64_t nRestart = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    nRestart = m_status.nNextDataModule;
    if (m_status.lastModule && m_status.nModulesOfPlay > 0)
      nRestart = restartModuleOfPause(nRestart, m_status.lastModule->nModule, m_status.lastModule->eKind,
                                      m_status.lastModule->eTrigger);
  }
  // Until the send thread tells where it waits, a restart pauses where the play stands; kept
  // before the pause, so that the send thread's word, which may come at once, is the last.
  keep(*pPlay, ePlayState::ePaused, nRestart);
  try {
    callLibrary([&] { pPlay->pActivity->PauseContent(); });
  } catch (...) {
    keep(*pPlay, ePlayState::ePlaying);
    throw;
  }
  pPlay->bAutomationBreak = bAutomation;
  return true;
}

bool cChannelCore::resume(bool bAutomation) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  // An operator who paused, resumed or stopped meanwhile has taken the break over.
  if (bAutomation && !pPlay->bAutomationBreak) return false;
  int64_t nResumeModule = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    nResumeModule = m_status.nNextDataModule;
  }
  callLibrary([&] { pPlay->pActivity->ResumeContent(); });
  pPlay->bAutomationBreak = false;
  // The module the play goes on with: a restart before it is on the record sends it as the resume.
  keep(*pPlay, ePlayState::ePlaying, nResumeModule);
  return true;
}

void cChannelCore::automationDone(cChannelCommand::eKind eCommand) {
  m_dtCallBegun = Now();
  try {
    m_listener.OnCommand(cChannelCommand::Of(eCommand), {cCommandSource::eKind::eAutomation, {}}, "");
  } catch (...) {
  }
}

void cChannelCore::skip(int32_t nMs) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  int64_t nNext = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    nNext = m_status.nNextDataModule;
  }
  // The send thread seeks whole modules, toward zero, once it has sent the module in hand; a
  // rewind before the first module would end the play on a read error.
  const int64_t nPending = pPlay->nPendingSkipMs.load() + nMs;
  const int64_t nModules = nPending / kQuantum.count();
  if (nNext + nModules < 0)
    throw cChannelError(eReason::eBadRequest,
                        fmt::format("a skip of {} ms goes back {} module(s), before the start of the play (it stands at "
                                    "module {}); nothing was changed",
                                    nMs, -nModules, nNext));
  callLibrary([&] { pPlay->pStreamer->Skip(pPlay->plan.nPlaytime, nMs); });
  pPlay->nPendingSkipMs.fetch_add(nMs);
}

void cChannelCore::livePause(const cChannelCommand& command, const cCommandSource& source) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  if (pPlay->bLivePause) throw refused("a live pause is in force already");
  if (command.nLivePauseMs && *command.nLivePauseMs < 0) throw cChannelError(eReason::eBadRequest, "a live pause's ms must not be negative");
  int64_t nNext = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    nNext = m_status.nNextDataModule;
    m_status.bLivePaused = true;
    m_status.bLivePauseHides = command.bHide;
  }
  pPlay->bLivePause = true;
  pPlay->bLivePauseHides = command.bHide;
  pPlay->bLiveByCues = source.eFrom == cCommandSource::eKind::eCues;
  const std::optional<tUtcTime> dtOwnEnd =
      command.nLivePauseMs ? std::optional<tUtcTime>(m_pLane->Now() + std::chrono::milliseconds(*command.nLivePauseMs))
                           : std::nullopt;
  pPlay->dtLiveUntil = dtOwnEnd ? dtOwnEnd : command.dtPlannedEnd;
  const auto endPauseState = [this, pPlay] {
    pPlay->bLivePause = false;
    pPlay->bLiveByCues = false;
    pPlay->dtLiveUntil.reset();
    std::scoped_lock lock(m_statusMutex);
    if (m_pPlay == pPlay) m_status.bLivePaused = false;
  };
  // Only a pause of its own time ends here; one with a planned end is ended by whoever planned it.
  const auto scheduleResume = [this, pPlay, dtOwnEnd] {
    if (dtOwnEnd) scheduleLiveResume(pPlay, *dtOwnEnd);
  };
  keep(*pPlay, ePlayState::eLivePaused, nNext, command.bHide);
  statusChanged();
  if (!command.bHide) {
    try {
      callLibrary([&] { pPlay->pActivity->LivePause(false); });
    } catch (...) {
      endPauseState();
      keep(*pPlay, ePlayState::ePlaying);
      statusChanged();
      throw;
    }
    scheduleResume();
    return;
  }
  // A hiding pause waits for the send thread to hold at the end of its cycle: it is under way
  // from here, and the lane takes other calls meanwhile.
  const auto held = [this, pPlay, endPauseState, scheduleResume](const std::string& sFailure) {
    if (sFailure.empty()) {
      scheduleResume();
    } else {
      endPauseState();
      keep(*pPlay, ePlayState::ePlaying);
      line(eLevel::eStreamerLogLevel_WARNING, "live pause: " + sFailure);
      statusChanged();
    }
    m_listener.OnLivePauseHeld(sFailure);
  };
  if (pPlay->pActivity->get_HasFastClock()) {
    // On a fast clock it is made on the send thread as that ends its cycle, which is where the
    // thread holds for one made in real time; later operator calls wait for it.
    m_pLane->HoldOperators();
    pPlay->pActivity->LivePauseAtCycleEnd([this, held](std::exception_ptr pError) {
      std::string sFailure;
      try {
        if (pError) std::rethrow_exception(pError);
      } catch (const std::exception& error) {
        sFailure = error.what();
      }
      m_pLane->Post([this, held, sFailure] {
        held(sFailure);
        m_pLane->ReleaseOperators();
      }, std::nullopt, cChannelLane::eKind::eAutomation);
    });
    return;
  }
  m_pLane->Handover([this, pPlay, held] {
    std::string sFailure;
    try {
      pPlay->pActivity->LivePause(true);
    } catch (const std::exception& error) {
      sFailure = error.what();
    }
    // Back on the lane, where the play's state is kept.
    m_pLane->Post([held, sFailure] { held(sFailure); }, std::nullopt, cChannelLane::eKind::eAutomation);
  });
}

void cChannelCore::scheduleLiveResume(const std::shared_ptr<cPlay>& pPlay, tUtcTime dtAt) {
  const uint64_t nGeneration = pPlay->nGeneration;
  pPlay->nTimedLiveResume = m_pLane->Post(
      [this, nGeneration] {
        const std::shared_ptr<cPlay> pNow = currentPlay();
        if (!pNow || pNow->nGeneration != nGeneration || !pNow->bLivePause) return;
        pNow->nTimedLiveResume.reset();
        try {
          execute(cChannelCommand::Of(eK::eLiveResume), {cCommandSource::eKind::eService, "the live pause's own time"});
        } catch (const std::exception& error) {
          line(eLevel::eStreamerLogLevel_WARNING, std::string("timed live resume: ") + error.what());
        }
      },
      std::max(dtAt, m_pLane->Now()));
}

void cChannelCore::cueBreakOut(const Cues::cCueBreak& brk) {
  cChannelCommand command = cChannelCommand::LivePause(true, std::nullopt);
  // A break that waits for its return ends, at the latest, when the cues' guard would end it.
  command.dtPlannedEnd = brk.dtPlannedEnd.value_or(brk.dtSplice + m_settings.cueOptions.maxBreak);
  const std::string sCue = brk.sCue;
  Submit(command, {cCommandSource::eKind::eCues, sCue}, std::nullopt, [this, sCue](const std::string& sRefusal) {
    if (sRefusal.empty())
      line(eLevel::eStreamerLogLevel_INFO, fmt::format("{}: break: the data service is hidden (a live pause)", sCue));
    else
      line(eLevel::eStreamerLogLevel_INFO, fmt::format("{}: break: nothing done: {}", sCue, sRefusal));
  });
}

void cChannelCore::cueBreakReturn(const Cues::cCueReturn& ret) {
  const std::string sCue = ret.sCue;
  m_pLane->Post([this, sCue] {
    const std::shared_ptr<cPlay> pPlay = currentPlay();
    // An operator who ended the pause, or whose own pause is in force, has taken the break over.
    if (!pPlay || !pPlay->bLivePause || !pPlay->bLiveByCues) {
      line(eLevel::eStreamerLogLevel_INFO, fmt::format("{}: return: nothing done: no cue break is in force", sCue));
      return;
    }
    try {
      execute(cChannelCommand::Of(eK::eLiveResume), {cCommandSource::eKind::eCues, sCue});
      line(eLevel::eStreamerLogLevel_INFO, fmt::format("{}: return: the data service is shown again", sCue));
    } catch (const std::exception& error) {
      line(eLevel::eStreamerLogLevel_WARNING, fmt::format("{}: return: {}", sCue, error.what()));
    }
  });
}

void cChannelCore::liveResume() {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  if (!pPlay->bLivePause) throw refused("no live pause is in force");
  if (pPlay->nTimedLiveResume) {
    m_pLane->Cancel(*pPlay->nTimedLiveResume);
    pPlay->nTimedLiveResume.reset();
  }
  const auto ended = [this, pPlay] {
    pPlay->bLivePause = false;
    pPlay->bLiveByCues = false;
    pPlay->dtLiveUntil.reset();
    // Kept before the status tells it: whoever sees the pause over finds the play kept playing.
    keep(*pPlay, ePlayState::ePlaying);
    {
      std::scoped_lock lock(m_statusMutex);
      if (m_pPlay == pPlay) m_status.bLivePaused = false;
    }
    statusChanged();
  };
  if (!pPlay->bLivePauseHides) {
    pPlay->pActivity->LiveResume();
    ended();
    return;
  }
  // Its resume module goes out on the calling thread, paced like any module: on the helper.
  m_pLane->Handover([this, pPlay, ended] {
    try {
      pPlay->pActivity->LiveResume();
    } catch (const std::exception& error) {
      line(eLevel::eStreamerLogLevel_WARNING, std::string("live resume: ") + error.what());
    }
    // The library ends the pause even when its resume module fails.
    m_pLane->Post(ended, std::nullopt, cChannelLane::eKind::eAutomation);
  });
}

void cChannelCore::liveData(const cChannelCommand& command) {
  const std::shared_ptr<cPlay> pPlay = currentPlay();
  if (!pPlay) throw refused("No content playing!");
  if (const std::optional<std::string> sProblem = liveDataProblem(m_settings.eKind, m_settings.sPlatform))
    throw refused(*sProblem);
  const std::string sFolder =
      checkedLiveDataFolder(command.dir, command.sLiveBase, m_settings.eKind, pPlay->plan.config.nDynamicDataSize);
  callLibrary([&] { pPlay->pStreamer->SendLiveData(pPlay->plan.nPlaytime, sFolder, command.sLiveBase); });
}

void cChannelCore::automationCall(uint64_t nGeneration, std::function<void(cPlay&)> call) {
  m_pLane->Post(
      [this, nGeneration, call = std::move(call)] {
        const std::shared_ptr<cPlay> pPlay = currentPlay();
        if (!pPlay || pPlay->nGeneration != nGeneration || m_bClosing) return;
        try {
          call(*pPlay);
        } catch (const std::exception& error) {
          line(eLevel::eStreamerLogLevel_WARNING, std::string("break automation: ") + error.what());
        }
      },
      std::nullopt, cChannelLane::eKind::eAutomation);
}

// ---- the library's events ----

void cChannelCore::keep(cPlay& play, ePlayState eState, int64_t nRestartModule, bool bLiveHide) {
  std::scoped_lock lock(play.keptMutex);
  keepLocked(play, eState, nRestartModule, bLiveHide);
}

void cChannelCore::keepLocked(cPlay& play, ePlayState eState, int64_t nRestartModule, bool bLiveHide) {
  play.eKept = eState;
  cChannelPlay kept{m_settings.sName, play.plan.dir.string(), play.plan.nPlaytime, eState, play.bStartPaused,
                    play.dtStarted, play.nPlaySeq, nRestartModule, bLiveHide, std::nullopt, false};
  if (eState == ePlayState::eLivePaused) {
    kept.dtLiveUntil = play.dtLiveUntil;
    kept.bLiveByCues = play.bLiveByCues;
  }
  try {
    m_listener.OnKeptPlay(kept);
  } catch (...) {
  }
}

void cChannelCore::onModuleOnAir(cPlay& play, const cModuleOnAir& module) {
  if (module.eKind >= 0 && static_cast<size_t>(module.eKind) < m_anModulesByKind.size())
    m_anModulesByKind[static_cast<size_t>(module.eKind)].fetch_add(1);
  play.lastOwnModule = module;
  if (module.eKind == eModuleKind_DATA || module.eKind == eModuleKind_FREEZE_CLOCK || module.eKind == eModuleKind_LIVE_DATA)
    play.nPendingSkipMs.store(0);  // the skip asked for before this module has been applied by now
  {
    std::scoped_lock lock(m_statusMutex);
    ++m_status.nModulesOnAir;
    ++m_status.nModulesOfPlay;
    if (module.nDataModule >= 0 && module.eKind != eModuleKind_FREEZE_CLOCK && module.eKind != eModuleKind_LIVE_PAUSE)
      m_status.nNextDataModule = module.nDataModule + 1;
    m_status.lastModule = cChannelStatus::cLastModule{module.nDataModule, module.eKind, module.eTrigger, module.dtDue,
                                                      module.dtSent};
  }
  cStreamPosition position{play.nPlaySeq, 0, std::exchange(play.dtFirstPacket, std::nullopt), m_pOutput->Continuity()};
  play.bFirstPacketPending = true;
  if (const auto* pMpeg = dynamic_cast<const cStreamerMpeg*>(play.pStreamer.get()))
    position.nDataContinuity = pMpeg->get_ContinuityCounter();
  m_listener.OnModuleOnAir(module, position);
  play.pActivity->OnModuleOnAir(module);
  if (play.pAutomation) play.pAutomation->OnModuleOnAir(module);
}

void cChannelCore::onStateChanged(cPlay& play, int32_t nState) {
  {
    std::scoped_lock lock(m_statusMutex);
    if (m_pPlay.get() == &play && m_status.nState != nState) {
      m_status.nState = nState;
      m_status.dtStateSince = m_pLane->Now();
    }
  }
  if (play.pAutomation) play.pAutomation->OnStateChanged(nState);
  statusChanged();
}

void cChannelCore::onWaitingForResume(cPlay& play, int64_t nNextDataModule) {
  {
    std::scoped_lock lock(m_statusMutex);
    m_status.nNextDataModule = nNextDataModule;
  }
  // Put back paused, the play sends again the pause module that went on air, the same bytes,
  // and finds the same module to go on from; with no pause module (no segments, or none sent
  // yet) it starts at the module it would send next.
  int64_t nRestart = nNextDataModule;
  if (const std::optional<cModuleOnAir>& last = play.lastOwnModule)
    nRestart = restartModuleOfPause(nNextDataModule, last->nDataModule, last->eKind, last->eTrigger);
  {
    std::scoped_lock lock(play.keptMutex);
    if (play.eKept == ePlayState::ePaused) keepLocked(play, ePlayState::ePaused, nRestart);
  }
  play.pActivity->OnWaitingForResume();
}

void cChannelCore::onHeldForLivePause(cPlay& play) { play.pActivity->OnHeldForLivePause(); }

void cChannelCore::onPlayEnded(cPlay& play, ePlayEnd eEnd, const std::string& sFailure) {
  if (eEnd == ePlayEnd_FAILED) {
    std::scoped_lock lock(m_statusMutex);
    ++m_status.nPlayFailures;
    // A channel stopped by a failure says why until the next play.
    m_status.sFailure = playFailureText(sFailure);
  }
  // The play's end is known before the fast clock may find nobody at work.
  m_listener.OnPlayEnded(play.plan.nPlaytime, eEnd, playFailureText(sFailure));
  play.pActivity->OnPlayEnded();
  if (eEnd == ePlayEnd_STOPPED) return;
  // A send thread must not wait for its own end: the lane stops the play.
  const uint64_t nGeneration = play.nGeneration;
  m_pLane->Post(
      [this, nGeneration, eEnd] {
        const std::shared_ptr<cPlay> pPlay = currentPlay();
        if (m_bClosing || !pPlay || pPlay->nGeneration != nGeneration) return;
        line(eLevel::eStreamerLogLevel_INFO, std::string("play ended (") + std::string(playEndName(eEnd)) + "); stopping it");
        try {
          stop(false);
        } catch (const std::exception& error) {
          line(eLevel::eStreamerLogLevel_FAILURE, std::string("cannot stop the ended play: ") + error.what());
        }
      },
      std::nullopt, cChannelLane::eKind::eAutomation);
}

}  // namespace Brenlow::Streamer::Tool
