#include "tools/streamer/play/cPlayController.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace Brenlow::Streamer::Tool {

namespace {

using namespace std::chrono_literals;
using eState = cStreamer::eStreamerStreamState;

constexpr auto kStatusInterval = 250ms;

}  // namespace

cPlayController::cPlayController(cPlaySetup setup)
    : m_setup(std::move(setup)),
      m_streamer(*m_setup.pStreamer),
      m_pFast(m_setup.pFastClock),
      // Added in this order, so that among sleepers due at one instant the controller goes first:
      // a command due when a module is due is carried out before the module goes out.
      m_nControllerParticipant(m_pFast ? m_pFast->AddParticipant(true) : -1),
      m_nHelperParticipant(m_pFast ? m_pFast->AddParticipant(false) : -1),
      m_nSendParticipant(m_pFast ? m_pFast->AddParticipant(false) : -1),
      m_activity(m_streamer, m_setup.nPlaytimeId, m_pFast, m_nSendParticipant, m_nHelperParticipant),
      m_helper([this] {
        if (m_pFast) m_pFast->BindThisThread(m_nHelperParticipant);
      }) {
  if (m_setup.breakLength) m_automation.emplace(static_cast<IBreakControl&>(*this), m_setup.aTriggers, *m_setup.breakLength);
  if (m_setup.pConsole->get_IsTerminal())
    m_statusLine = std::jthread([this](std::stop_token stopToken) { showStatus(std::move(stopToken)); });
}

cPlayController::~cPlayController() = default;

tUtcTime cPlayController::streamNow() const { return m_pFast ? m_pFast->Peek() : m_setup.pClock->Now(); }

std::string cPlayController::streamTimeText(tUtcTime dtTime) const {
  // Hours run on past a day, as a day on air with its breaks does.
  const auto elapsed = std::chrono::floor<std::chrono::milliseconds>(dtTime - m_dtPlayStart);
  const auto hours = std::chrono::floor<std::chrono::hours>(elapsed);
  return fmt::format("{:02}:{:%M:%S}", hours.count(), elapsed - hours);
}

void cPlayController::changedLocked() {
  ++m_nChanges;
  m_cv.notify_all();
  if (m_pFast) m_pFast->Wake(m_nControllerParticipant);
}

void cPlayController::postLocked(cEvent event) {
  event.nSeq = ++m_nNextSeq;
  m_aEvents.push_back(std::move(event));
  changedLocked();
}

std::optional<cPlayController::cEvent> cPlayController::takeRunnableLocked(tUtcTime dtLimit) {
  // Operator commands run one after another: while one waits on the helper, the next waits too.
  auto best = m_aEvents.end();
  for (auto it = m_aEvents.begin(); it != m_aEvents.end(); ++it) {
    if (it->dtDue > dtLimit || (it->lane == eLane::eOperator && m_bHelperBusy)) continue;
    if (best == m_aEvents.end() || std::tie(it->dtDue, it->nSeq) < std::tie(best->dtDue, best->nSeq)) best = it;
  }
  if (best == m_aEvents.end()) return std::nullopt;
  cEvent event = std::move(*best);
  m_aEvents.erase(best);
  return event;
}

std::optional<tUtcTime> cPlayController::nextDueLocked() const {
  std::optional<tUtcTime> dtNext;
  for (const cEvent& event : m_aEvents)
    if ((event.lane == eLane::eAutomation || !m_bHelperBusy) && (!dtNext || event.dtDue < *dtNext)) dtNext = event.dtDue;
  return dtNext;
}

void cPlayController::reply(tLock& lock, const std::string& sLine) {
  lock.unlock();
  m_setup.pConsole->WriteLine(sLine);
  lock.lock();
}

void cPlayController::stopLocked() {
  m_bStopRequested = true;
  changedLocked();
}

// The break automation's calls.

void cPlayController::PrepareToPause() { m_streamer.PrepareToPause(m_setup.nPlaytimeId); }

void cPlayController::PauseContent() { m_activity.PauseContent(); }

void cPlayController::ResumeContent() { m_activity.ResumeContent(); }

void cPlayController::ScheduleResume(std::chrono::milliseconds after) {
  std::scoped_lock lock(m_mutex);
  cEvent resume;
  resume.dtDue = streamNow() + after;
  resume.lane = eLane::eAutomation;
  resume.sOrigin = "break automation";
  postLocked(std::move(resume));
}

// Commands.

void cPlayController::execute(tLock& lock, const cEvent& event) {
  try {
    if (event.lane == eLane::eAutomation) {
      lock.unlock();
      if (m_automation) m_automation->OnResumeDue();
      lock.lock();
    } else {
      executeCommand(lock, event);
    }
  } catch (const std::exception& error) {
    if (!lock.owns_lock()) lock.lock();
    const std::string_view sName = event.lane == eLane::eAutomation ? "ResumeContent" : commandName(event.command.eCommand);
    reply(lock, fmt::format("streamer: {} ({}): {}", sName, event.sOrigin, error.what()));
  }
}

void cPlayController::startHelperLocked(std::function<void()> job) {
  m_bHelperBusy = true;
  if (m_pFast) m_pFast->SetBusy(m_nHelperParticipant);
  m_helper.Start([this, job = std::move(job)] {
    job();
    std::scoped_lock doneLock(m_mutex);
    m_bHelperBusy = false;
    changedLocked();  // the controller is at work before the helper stops counting as such
    if (m_pFast) m_pFast->SetWaiting(m_nHelperParticipant);
  });
}

void cPlayController::executeCommand(tLock& lock, const cEvent& event) {
  using eK = cOperatorCommand::eKind;
  const cOperatorCommand& command = event.command;
  const int32_t nId = m_setup.nPlaytimeId;
  const auto unlocked = [&](auto&& call) {
    lock.unlock();
    call();
    lock.lock();
  };
  const auto confirm = [&] {
    if (event.bConfirm)
      reply(lock, fmt::format("streamer: {} at {}", commandName(command.eCommand), streamTimeText(streamNow())));
  };
  switch (command.eCommand) {
    case eK::ePrepare:
      unlocked([&] { m_streamer.PrepareToPause(nId); });
      confirm();
      break;
    case eK::ePause:
      unlocked([&] { m_activity.PauseContent(); });
      confirm();
      break;
    case eK::eResume:
      unlocked([&] { m_activity.ResumeContent(); });
      confirm();
      break;
    case eK::eSkip:
      unlocked([&] { m_streamer.Skip(nId, command.nSkipTimeMs); });
      confirm();
      break;
    case eK::eLive: {
      // The library looks at the files only when it takes the item; a typo would end the play.
      const std::filesystem::path dir(command.sLiveDir);
      const std::string& sBase = command.sLiveBaseName;
      const std::filesystem::path configFile = dir / (sBase + ".config" + m_setup.sTransportSuffix);
      const std::filesystem::path dataFile = dir / (sBase + ".modules" + m_setup.sTransportSuffix);
      std::error_code error;
      if (!std::filesystem::is_regular_file(dataFile, error)) throw std::runtime_error("no live-data file " + dataFile.string());
      if (!std::filesystem::is_regular_file(configFile, error))
        throw std::runtime_error("no live-data configuration file " + configFile.string());
      std::string sDir = command.sLiveDir;
      if (!sDir.ends_with('/') && !sDir.ends_with('\\')) sDir += '/';
      unlocked([&] { m_streamer.SendLiveData(nId, sDir, sBase); });
      confirm();
      break;
    }
    case eK::eLivePause: {
      if (m_bLivePauseOutstanding) {
        reply(lock, "streamer: live-pause: a live pause is in force already");
        break;
      }
      const std::optional<int32_t> nResumeAfter = command.nLivePauseMs;
      const auto scheduleResumeLocked = [this, nResumeAfter] {
        if (!nResumeAfter) return;
        cEvent resume;
        resume.dtDue = streamNow() + std::chrono::milliseconds(*nResumeAfter);
        resume.command.eCommand = eK::eLiveResume;
        resume.sOrigin = "timed live resume";
        postLocked(std::move(resume));
      };
      m_bLivePauseOutstanding = true;
      m_bLivePauseHides = command.bHideInteractivity;
      if (!command.bHideInteractivity) {
        try {
          unlocked([&] { m_activity.LivePause(false); });
        } catch (...) {
          m_bLivePauseOutstanding = false;
          throw;
        }
        scheduleResumeLocked();
        confirm();
        break;
      }
      const bool bConfirm = event.bConfirm;
      if (m_activity.get_HasFastClock()) {
        // Later operator commands wait for it, as they wait for the helper in real time.
        m_bHelperBusy = true;
        m_activity.LivePauseAtCycleEnd([this, scheduleResumeLocked, bConfirm](std::exception_ptr error) {
          std::string sFailure;
          try {
            if (error) std::rethrow_exception(error);
          } catch (const std::exception& pauseError) {
            sFailure = pauseError.what();
          }
          if (error) m_setup.pConsole->WriteLine("streamer: live-pause: " + sFailure);
          if (!error && bConfirm) m_setup.pConsole->WriteLine("streamer: live-pause hide at " + streamTimeText(streamNow()));
          std::scoped_lock doneLock(m_mutex);
          if (error)
            m_bLivePauseOutstanding = false;
          else
            scheduleResumeLocked();
          m_bHelperBusy = false;
          changedLocked();
        });
        break;
      }
      // It waits for the send thread to hold at the end of its cycle, so it waits on the helper.
      startHelperLocked([this, scheduleResumeLocked, bConfirm] {
        try {
          m_activity.LivePause(true);
        } catch (const std::exception& error) {
          m_setup.pConsole->WriteLine(std::string("streamer: live-pause: ") + error.what());
          std::scoped_lock failedLock(m_mutex);
          m_bLivePauseOutstanding = false;
          return;
        }
        if (bConfirm) m_setup.pConsole->WriteLine("streamer: live-pause hide at " + streamTimeText(streamNow()));
        std::scoped_lock doneLock(m_mutex);
        scheduleResumeLocked();
      });
      break;
    }
    case eK::eLiveResume: {
      if (!m_bLivePauseOutstanding) {
        reply(lock, "streamer: live-resume: no live pause is in force");
        break;
      }
      if (!m_bLivePauseHides) {
        m_bLivePauseOutstanding = false;
        unlocked([&] { m_activity.LiveResume(); });
        confirm();
        break;
      }
      // Its resume module goes out on the calling thread, paced on the clock like any module.
      const bool bConfirm = event.bConfirm;
      startHelperLocked([this, bConfirm] {
        try {
          m_activity.LiveResume();
        } catch (const std::exception& error) {
          m_setup.pConsole->WriteLine(std::string("streamer: live-resume: ") + error.what());
        }
        if (bConfirm) m_setup.pConsole->WriteLine("streamer: live-resume at " + streamTimeText(streamNow()));
        std::scoped_lock doneLock(m_mutex);
        m_bLivePauseOutstanding = false;  // the library ends the pause even when its resume module fails
      });
      break;
    }
    case eK::eStatus: {
      lock.unlock();
      m_setup.pConsole->WriteLine(statusText());
      lock.lock();
      break;
    }
    case eK::eStop:
      m_bStopRequested = true;
      break;
    case eK::eHelp:
      reply(lock, operatorHelpText());
      break;
  }
}

std::string cPlayController::statusText() const {
  std::string sState = cStreamer::streamStateText(static_cast<eState>(m_nState.load()));
  bool bLivePause = false;
  {
    std::scoped_lock lock(m_mutex);
    bLivePause = m_bLivePauseOutstanding;
  }
  if (bLivePause) sState += ", LIVE PAUSE";
  const uint64_t nNext = static_cast<uint64_t>(std::max<int64_t>(0, m_nNextDataModule.load()));
  const uint64_t nPosition = std::min<uint64_t>(nNext * static_cast<uint64_t>(m_setup.nModuleSize), m_setup.nDataBytes);
  const std::string sOutput = m_setup.outputStatus ? m_setup.outputStatus() + ", " : std::string();
  return fmt::format("[{}] modules sent {} ({} packets), file position {} of {}, {}stream time {}", sState,
                     m_nModules.load(), m_nPackets.load(), nPosition, m_setup.nDataBytes, sOutput,
                     streamTimeText(streamNow()));
}

void cPlayController::showStatus(std::stop_token stopToken) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  while (!stopToken.stop_requested()) {
    cv.wait_for(lock, stopToken, kStatusInterval, [] { return false; });
    if (!stopToken.stop_requested()) m_setup.pConsole->SetStatus(statusText());
  }
}

// Called by the library's threads and the console's.

void cPlayController::OnInputLine(std::string sLine) {
  const cParsedCommand parsed = parseOperatorCommand(sLine);
  if (!parsed.command) {
    if (!parsed.sError.empty()) m_setup.pConsole->WriteLine("streamer: " + parsed.sError);
    return;
  }
  std::scoped_lock lock(m_mutex);
  cEvent event;
  event.dtDue = streamNow();
  event.command = *parsed.command;
  event.sOrigin = "standard input";
  event.bConfirm = true;
  postLocked(std::move(event));
}

void cPlayController::OnInputClosed() {
  std::scoped_lock lock(m_mutex);
  m_bInputClosed = true;
  changedLocked();
}

void cPlayController::OnStopSignal() {
  std::scoped_lock lock(m_mutex);
  stopLocked();
}

void cPlayController::OnSinkFailure(const std::string& sMessage) {
  std::scoped_lock lock(m_mutex);
  if (!m_sFailure) m_sFailure = sMessage;
  changedLocked();
}

void cPlayController::OnModuleOnAir(const cModuleOnAir& module) {
  if (module.nPlaytimeId != m_setup.nPlaytimeId) return;
  const uint64_t nModules = m_nModules.fetch_add(1) + 1;
  if (module.nDataModule >= 0) m_nNextDataModule.store(module.nDataModule + 1);
  m_activity.OnModuleOnAir(module);
  if (m_setup.nMaxModules && nModules >= static_cast<uint64_t>(*m_setup.nMaxModules)) {
    std::scoped_lock lock(m_mutex);
    stopLocked();
  }
  if (m_automation && !m_bStopping.load()) m_automation->OnModuleOnAir(module);
}

void cPlayController::OnStateChanged(int32_t nPlaytimeId, int32_t nState) {
  if (nPlaytimeId != m_setup.nPlaytimeId) return;
  m_nState.store(nState);
  if (m_automation) m_automation->OnStateChanged(nState);
  if (nState == eState::eStreamerStreamState_WAITINGFORPAUSE && !m_automation && !m_bHoldNoticeShown.exchange(true))
    m_setup.pConsole->WriteLine(fmt::format(
        "streamer: playtime {} holds at its segment end, repeating its last module with a freeze-clock trigger, until "
        "it is paused: type \"pause\" (and \"resume\" to go on), or play with --breaks SECONDS",
        nPlaytimeId));
}

void cPlayController::OnWaitingForResume(int32_t nPlaytimeId, int64_t nNextDataModule) {
  if (nPlaytimeId != m_setup.nPlaytimeId) return;
  m_nNextDataModule.store(nNextDataModule);
  m_activity.OnWaitingForResume();
}

void cPlayController::OnHeldForLivePause(int32_t nPlaytimeId) {
  if (nPlaytimeId != m_setup.nPlaytimeId) return;
  m_activity.OnHeldForLivePause();
}

void cPlayController::OnPlayEnded(int32_t nPlaytimeId, ePlayEnd eEnd, const std::string& sFailure) {
  if (nPlaytimeId != m_setup.nPlaytimeId) return;
  {
    std::scoped_lock lock(m_mutex);
    m_bPlayEnded = true;
    if (eEnd == ePlayEnd_FAILED && !m_sFailure) m_sFailure = sFailure;
    changedLocked();
  }
  // The play's end is known before the clock may find nobody at work.
  m_activity.OnPlayEnded();
}

// The controller's loop.

void cPlayController::waitLocked(tLock& lock) {
  const uint64_t nSeenChanges = m_nChanges;
  const std::optional<tUtcTime> dtNext = nextDueLocked();
  if (m_pFast) {
    const bool bEndOnStall = m_bInputClosed;
    lock.unlock();
    const cFastClock::eWake eWake = m_pFast->Await(m_nControllerParticipant, dtNext, bEndOnStall, {});
    lock.lock();
    if (eWake == cFastClock::eWake::eStalled && !m_bPlayEnded && !m_bStopRequested && !m_sFailure)
      m_sFailure = "the play waits for an operator command at stream time " + streamTimeText(streamNow()) +
                   ", and standard input has ended";
    return;
  }
  if (!dtNext) {
    m_cv.wait(lock, [&] { return m_nChanges != nSeenChanges; });
    return;
  }
  const auto untilNext = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*dtNext - m_setup.pClock->Now());
  m_cv.wait_until(lock, std::chrono::steady_clock::now() + untilNext, [&] { return m_nChanges != nSeenChanges; });
}

int cPlayController::Run() {
  if (m_pFast) m_pFast->BindThisThread(m_nControllerParticipant);
  tLock lock(m_mutex);
  m_dtPlayStart = streamNow();
  for (const cScheduledCommand& scheduled : m_setup.aSchedule) {
    cEvent event;
    event.dtDue = m_dtPlayStart + scheduled.streamTime;
    event.command = scheduled.command;
    event.sOrigin = scheduled.sOrigin;
    postLocked(std::move(event));
  }
  lock.unlock();
  if (m_automation) m_automation->OnPlayStarting(m_setup.bStartPaused);
  if (m_pFast) {
    // The thread that PlayContent starts is at work from the start.
    m_pFast->SetBusy(m_nSendParticipant);
    m_pFast->set_DefaultParticipant(m_nSendParticipant);
  }
  try {
    m_streamer.PlayContent(m_setup.nPlaytimeId, m_setup.bStartPaused);
  } catch (...) {
    if (m_pFast) m_pFast->RemoveParticipant(m_nSendParticipant);
    throw;
  }
  lock.lock();
  m_bPlayStarted = true;
  while (!m_bStopRequested && !m_sFailure && !m_bPlayEnded) {
    if (std::optional<cEvent> event = takeRunnableLocked(streamNow())) {
      execute(lock, *event);
      continue;
    }
    waitLocked(lock);
  }
  return finish(lock);
}

int cPlayController::finish(tLock& lock) {
  m_bStopping.store(true);
  lock.unlock();
  m_statusLine = std::jthread();
  m_setup.pConsole->ClearStatus();
  std::optional<std::string> sStopFailure;
  if (m_bPlayStarted) {
    try {
      m_streamer.StopContent(m_setup.nPlaytimeId);
    } catch (const std::exception& error) {
      sStopFailure = error.what();
    }
  }
  // What is left of the helper's job (a live resume module) goes out without waiting for anyone.
  if (m_pFast) m_pFast->RunFree();
  const bool bPauseTakenBack = m_activity.CancelLivePauseAtCycleEnd();
  lock.lock();
  if (bPauseTakenBack) m_bHelperBusy = false;
  m_cv.wait(lock, [this] { return !m_bHelperBusy; });
  if (!m_sFailure && sStopFailure) m_sFailure = "cannot stop the play: " + *sStopFailure;
  if (!m_sFailure) return 0;
  const std::string sLine = "streamer: play of playtime " + std::to_string(m_setup.nPlaytimeId) + " failed: " + *m_sFailure;
  lock.unlock();
  m_setup.pConsole->WriteLine(sLine);
  lock.lock();
  return 1;
}

}  // namespace Brenlow::Streamer::Tool
