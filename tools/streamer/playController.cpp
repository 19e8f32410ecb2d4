/*
 * Drives one play from a control thread that runs timed events, while the send thread, a helper
 * thread and the input callbacks report to it under m_mutex. Operator commands and the break
 * automation's calls are queued with a due time; Run takes them in time order and calls the
 * streamer with the lock released, because packets and log lines come back into methods that take
 * it. In a fast play the loop also moves the clock: sleeping threads register in awaitAdvance, and
 * the loop steps to the nearest deadline or event. finish() stops the play and waits for the
 * helper.
 */
#include "tools/streamer/playController.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace Brenlow::Streamer::Tool {

namespace {

using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;

// Two lines of the library's log mark points of the send loop that no call into the host shows:
// the thread is about to wait for a resume, and a cycle's send is done (with its pacing sleep).
constexpr std::string_view ksWaitingForResume = "we're in pause mode - wait for resume";
constexpr std::string_view ksCycleEndPrefix = "Time: ";
constexpr std::string_view ksCycleEndSleep = " sleepBetweenModules = ";

// How long a hiding live pause gets to raise its flag before the send thread moves on.
constexpr auto kHelperHeadStart = 50ms;
// A fast play in which nothing moves for this long goes on as if the send thread were waiting.
constexpr auto kNoProgressLimit = 2s;
// Upper limits, in wall-clock time, on how long the control loop waits before it looks at the play
// again without having been woken.
constexpr auto kFastPoll = 20ms;
constexpr auto kRealPoll = 50ms;
constexpr auto kStatusInterval = 250ms;

// "Time: 12 sleepBetweenModules = 40 ms" gives 40. A line without the prefix, the marker or a
// number right after the marker gives nothing. from_chars stops at the first character that is no
// digit, so text after the number does no harm.
std::optional<int32_t> cycleEndSleep(const std::string& sMessage) {
  if (!sMessage.starts_with(ksCycleEndPrefix)) return std::nullopt;
  const size_t nAt = sMessage.find(ksCycleEndSleep);
  if (nAt == std::string::npos) return std::nullopt;
  const char* pBegin = sMessage.data() + nAt + ksCycleEndSleep.size();
  int32_t nValue = 0;
  const auto [pStop, error] = std::from_chars(pBegin, sMessage.data() + sMessage.size(), nValue);
  if (error != std::errc()) return std::nullopt;
  return nValue;
}

}  // namespace

std::string_view cPlayController::eventName(const cEvent& event) {
  if (event.lane == eLane::eOperator) return commandName(event.command.eCommand);
  switch (event.automationCall) {
    case eAutomationCall::ePrepareToPause: return "PrepareToPause";
    case eAutomationCall::ePause: return "PauseContent";
    case eAutomationCall::eResume: return "ResumeContent";
  }
  return "?";
}

// Having a fast clock is what makes a play fast; this is settled here once. The helper's thread id
// is taken now because the callbacks tell threads apart by it.
cPlayController::cPlayController(cPlaySetup setup)
    : m_setup(std::move(setup)), m_streamer(*m_setup.pStreamer), m_bFast(m_setup.pFastClock != nullptr) {
  m_helperId = m_helper.get_Id();
  m_lastActivity = std::chrono::steady_clock::now();
}

cPlayController::~cPlayController() = default;

// Called with m_mutex held, and not by the control thread alone. A read of the fast clock that
// ended in onNow would lock that mutex a second time, so this must stay a read that reports no
// activity.
tUtcTime cPlayController::streamNow() const {
  return m_bFast ? m_setup.pFastClock->Peek() : m_setup.pClock->Now();
}

std::string cPlayController::streamTimeText(tUtcTime dtTime) const {
  const double dSeconds = millisecondsBetween(m_dtPlayStart, dtTime) / 1000.0;
  return fmt::format("{:.3f} s", dSeconds);
}

// Needs m_mutex, and belongs after a change to what a waiter's condition reads. The counter lets
// Run notice a change made while it was not waiting, which a notification alone would lose.
void cPlayController::changedLocked() {
  ++m_nChanges;
  m_cv.notify_all();
}

// The returned number stays in m_anUnexecuted until the event has run, not just until it leaves
// the queue; OnPacket waits on that. Numbers rise with each post and so also settle the order of
// events due at the same time.
uint64_t cPlayController::postLocked(cEvent event) {
  event.nSeq = ++m_nNextSeq;
  m_anUnexecuted.insert(event.nSeq);
  const uint64_t nSeq = event.nSeq;
  m_aEvents.push_back(std::move(event));
  changedLocked();
  return nSeq;
}

// Removes and returns the earliest event due by dtLimit. With events at 1000 and 400 ms, a limit
// of 700 gives the one at 400 and a limit of 300 gives nothing.
std::optional<cPlayController::cEvent> cPlayController::takeRunnableLocked(tUtcTime dtLimit) {
  // Operator commands run one after another: while one waits on the helper, the next waits too.
  auto best = m_aEvents.end();
  for (auto it = m_aEvents.begin(); it != m_aEvents.end(); ++it) {
    // Automation events may pass a busy helper, because the send thread can be held in OnPacket
    // until they have run.
    if (it->dtDue > dtLimit || (it->lane == eLane::eOperator && m_bHelperBusy)) continue;
    if (best == m_aEvents.end() || std::tie(it->dtDue, it->nSeq) < std::tie(best->dtDue, best->nSeq)) best = it;
  }
  if (best == m_aEvents.end()) return std::nullopt;
  cEvent event = std::move(*best);
  m_aEvents.erase(best);
  return event;
}

// Runs one event at most and tells whether it did, so that the caller looks at the state afresh
// after each.
bool cPlayController::runDueLocked(tLock& lock, tUtcTime dtLimit) {
  std::optional<cEvent> event = takeRunnableLocked(dtLimit);
  if (!event) return false;
  // A fast clock is brought to the due time first, so the call and the times in its messages see
  // the time the event was meant for.
  if (m_bFast) m_setup.pFastClock->AdvanceTo(event->dtDue);
  const uint64_t nSeq = event->nSeq;
  executeLocked(lock, std::move(*event));
  // Erased only after the call, and also after one that failed with a std::exception, since
  // executeLocked catches it. Otherwise a packet handler waiting for this number would stay
  // blocked.
  m_anUnexecuted.erase(nSeq);
  changedLocked();
  return true;
}

// The lock is open during the write, so a slow console does not hold up the packet and log
// callbacks. State read before this call can have changed after it.
void cPlayController::replyLocked(tLock& lock, const std::string& sLine) {
  lock.unlock();
  m_setup.pConsole->WriteLine(sLine);
  lock.lock();
}

void cPlayController::executeLocked(tLock& lock, cEvent event) {
  try {
    if (event.lane == eLane::eAutomation)
      executeAutomationLocked(lock, event);
    else
      executeCommandLocked(lock, event);
  } catch (const std::exception& error) {
    // The exception may come from a streamer call made with the lock released, while the callers
    // count on getting it back held.
    if (!lock.owns_lock()) lock.lock();
    replyLocked(lock, fmt::format("streamer: {} ({}): {}", eventName(event), event.sOrigin, error.what()));
  }
}

// The model is told first, still under the lock, so packets and log lines that arrive during the
// streamer call meet a model that already knows of it.
void cPlayController::executeAutomationLocked(tLock& lock, const cEvent& event) {
  const int32_t nId = m_setup.nPlaytimeId;
  switch (event.automationCall) {
    case eAutomationCall::ePrepareToPause:
      m_setup.model.onPrepareToPause();
      lock.unlock();
      m_streamer.PrepareToPause(nId);
      lock.lock();
      break;
    case eAutomationCall::ePause: {
      if (m_setup.model.isPaused()) break;  // the operator paused first
      m_setup.model.onPauseContent();
      lock.unlock();
      m_streamer.PauseContent(nId);
      lock.lock();
      cEvent resume;
      // The break is counted from the return of the pause call: with a break length of 2000 ms, a
      // pause that returns at stream time 10000 gets its resume at 12000.
      resume.dtDue = streamNow() + m_setup.automation.get_BreakLength();
      resume.lane = eLane::eAutomation;
      resume.automationCall = eAutomationCall::eResume;
      resume.sOrigin = "break automation";
      postLocked(std::move(resume));
      break;
    }
    case eAutomationCall::eResume:
      if (!m_setup.model.isPaused()) break;  // the operator resumed first
      m_setup.model.onResumeContent();
      lock.unlock();
      m_streamer.ResumeContent(nId);
      lock.lock();
      break;
  }
}

// For calls that may block until the send thread acts, which would hold up the control loop that
// has to serve that thread. The job runs without m_mutex and locks it for shared state itself. It
// must also handle its own errors, because an exception that left it would skip the reset of the
// busy flag, and operator commands would stay queued.
void cPlayController::startHelperLocked(tLock& lock, cSendThreadModel::eHelperSend eSend, std::function<void()> job) {
  m_bHelperBusy = true;
  m_bHelperActive = false;
  m_eHelperSend = eSend;
  m_helperStart = std::chrono::steady_clock::now();
  m_setup.model.set_HelperSend(eSend);
  m_helper.Start([this, job = std::move(job)] {
    job();
    std::scoped_lock doneLock(m_mutex);
    m_bHelperBusy = false;
    m_eHelperSend = cSendThreadModel::eHelperSend::eNone;
    m_setup.model.set_HelperSend(cSendThreadModel::eHelperSend::eNone);
    changedLocked();
  });
  // A hiding pause must have raised its flag before the send thread reaches the top of its loop,
  // as it would in real time; it waits for the thread without touching the clock.
  const auto until = std::chrono::steady_clock::now() + kHelperHeadStart;
  // Ends early when the job is done, when the helper shows itself by a packet, a clock read or a
  // sleep, or when a packet handler needs this thread to run its events.
  m_cv.wait_until(lock, until, [this] { return !m_bHelperBusy || m_bHelperActive || m_nSyncWaiters > 0; });
}

// Enters and returns with the lock held. An exception from a streamer call goes to executeLocked
// and passes over confirm(), so a confirmation means that the call returned. As with the
// automation, the model hears of a call before the streamer does.
void cPlayController::executeCommandLocked(tLock& lock, const cEvent& event) {
  using eK = cOperatorCommand::eKind;
  const cOperatorCommand& command = event.command;
  const int32_t nId = m_setup.nPlaytimeId;
  const auto confirm = [&] {
    if (event.bConfirm)
      replyLocked(lock, fmt::format("streamer: {} at {}", commandName(command.eCommand), streamTimeText(streamNow())));
  };
  switch (command.eCommand) {
    case eK::ePrepare:
      m_setup.model.onPrepareToPause();
      lock.unlock();
      m_streamer.PrepareToPause(nId);
      lock.lock();
      confirm();
      break;
    case eK::ePause:
      m_setup.model.onPauseContent();
      lock.unlock();
      m_streamer.PauseContent(nId);
      lock.lock();
      confirm();
      break;
    case eK::eResume:
      m_setup.model.onResumeContent();
      lock.unlock();
      m_streamer.ResumeContent(nId);
      lock.lock();
      confirm();
      break;
    case eK::eSkip:
      m_setup.model.onSkip(command.nSkipTimeMs);
      lock.unlock();
      m_streamer.Skip(nId, command.nSkipTimeMs);
      lock.lock();
      confirm();
      break;
    case eK::eLive: {
      // The library looks at the files only when it takes the item; a typo would end the play.
      const std::filesystem::path dir(command.sLiveDir);
      const std::string sBase = command.sLiveBaseName;
      const std::filesystem::path configFile = dir / (sBase + ".config" + m_setup.sTransportSuffix);
      const std::filesystem::path dataFile = dir / (sBase + ".modules" + m_setup.sTransportSuffix);
      std::error_code error;
      if (!std::filesystem::is_regular_file(dataFile, error)) throw std::runtime_error("no live-data file " + dataFile.string());
      if (!std::filesystem::is_regular_file(configFile, error))
        throw std::runtime_error("no live-data configuration file " + configFile.string());
      const uint64_t nBytes = std::filesystem::file_size(dataFile, error);
      // Only whole blocks count: 1000 bytes in blocks of 400 give 2. The number is for the model
      // alone; it is 0 when the block size is not known or the file size could not be read.
      const int64_t nBlocks = m_setup.nDynamicDataSize > 0 && !error
                                  ? static_cast<int64_t>(nBytes / static_cast<uint64_t>(m_setup.nDynamicDataSize))
                                  : 0;
      std::string sDir = command.sLiveDir;
      // The directory is handed over with a separator at its end, so "live" becomes "live/"; a
      // slash or backslash already there is kept.
      if (!sDir.ends_with('/') && !sDir.ends_with('\\')) sDir += '/';
      m_setup.model.onLiveData(nBlocks);
      lock.unlock();
      m_streamer.SendLiveData(nId, sDir, sBase);
      lock.lock();
      confirm();
      break;
    }
    case eK::eLivePause: {
      if (m_bLivePauseOutstanding) {
        replyLocked(lock, "streamer: live-pause: a live pause is in force already");
        break;
      }
      const std::optional<int32_t> nResumeAfter = command.nLivePauseMs;
      // Needs m_mutex, and holds its time by value because the helper may call it after this
      // function has returned. The delay starts once the pause call has returned: with 3000, a
      // pause done at 8000 ms resumes at 11000.
      const auto scheduleResume = [this, nResumeAfter] {
        if (!nResumeAfter) return;
        cEvent resume;
        resume.dtDue = streamNow() + std::chrono::milliseconds(*nResumeAfter);
        resume.command.eCommand = eK::eLiveResume;
        resume.sOrigin = "timed live resume";
        postLocked(std::move(resume));
      };
      if (!command.bHideInteractivity) {
        lock.unlock();
        m_streamer.Pause(false);
        lock.lock();
        m_bLivePauseOutstanding = true;
        m_bLivePauseHides = false;
        m_bForcedPause = true;
        // The return of this call does not show that the send thread has stopped yet, so
        // idleLocked must first find it between two cycles.
        m_bHoldKnown = false;
        scheduleResume();
        confirm();
        break;
      }
      // Set before the helper starts, so the pause counts while its call is still under way; the
      // job clears it again if the call throws.
      m_bForcedPause = true;
      const bool bConfirm = event.bConfirm;
      startHelperLocked(lock, cSendThreadModel::eHelperSend::eLivePause, [this, scheduleResume, bConfirm] {
        try {
          m_streamer.Pause(true);
        } catch (const std::exception& error) {
          m_setup.pConsole->WriteLine(std::string("streamer: live-pause: ") + error.what());
          std::scoped_lock failedLock(m_mutex);
          m_bForcedPause = false;
          return;
        }
        if (bConfirm) m_setup.pConsole->WriteLine("streamer: live-pause hide at " + streamTimeText(streamNow()));
        std::scoped_lock doneLock(m_mutex);
        m_bLivePauseOutstanding = true;
        m_bLivePauseHides = true;
        // Once a hiding pause has returned, the hold counts as known, and idleLocked need not
        // consult the send cycles.
        m_bHoldKnown = true;
        scheduleResume();
      });
      break;
    }
    case eK::eLiveResume: {
      if (!m_bLivePauseOutstanding) {
        replyLocked(lock, "streamer: live-resume: no live pause is in force");
        break;
      }
      // Needs m_mutex. m_bLivePauseHides is left alone, as it is read only while a pause is
      // outstanding and each new pause sets it.
      const auto ended = [this] {
        m_bLivePauseOutstanding = false;
        m_bForcedPause = false;
        m_bHoldKnown = false;
      };
      // The resume takes the path of its pause. One that hid sends a module on resume, and its
      // sleeps need a free control loop, so it runs on the helper.
      if (!m_bLivePauseHides) {
        lock.unlock();
        m_streamer.Resume();
        lock.lock();
        ended();
        confirm();
        break;
      }
      const bool bConfirm = event.bConfirm;
      startHelperLocked(lock, cSendThreadModel::eHelperSend::eLiveResume, [this, ended, bConfirm] {
        try {
          m_streamer.Resume();
        } catch (const std::exception& error) {
          m_setup.pConsole->WriteLine(std::string("streamer: live-resume: ") + error.what());
        }
        if (bConfirm) m_setup.pConsole->WriteLine("streamer: live-resume at " + streamTimeText(streamNow()));
        std::scoped_lock doneLock(m_mutex);
        ended();  // the library ends the pause even when its resume module fails
      });
      break;
    }
    case eK::eStatus:
      replyLocked(lock, statusTextLocked());
      break;
    case eK::eStop:
      // Only the flag is set here; Run sees it at the top of its loop, and finish() makes the stop
      // call.
      m_bStopRequested = true;
      break;
    case eK::eHelp:
      replyLocked(lock, operatorHelpText());
      break;
  }
}

// A pause in force is shown rather than one still to come, and a live pause is added to whichever
// state applies.
std::string cPlayController::statusTextLocked() const {
  std::string sState = "RUNNING";
  if (m_setup.model.isPaused())
    sState = "PAUSED";
  else if (m_setup.model.isFreezing())
    sState = "WAITINGFORPAUSE";
  if (m_bForcedPause) sState += ", LIVE PAUSE";
  // The position comes from the next module's index: index 10 with modules of 4096 bytes shows
  // 40960. The cap keeps a shorter last module from pointing past the end of the data, and a
  // negative index counts as 0.
  const uint64_t nPosition = std::min<uint64_t>(
      static_cast<uint64_t>(std::max<int64_t>(0, m_setup.model.get_NextIndex())) * static_cast<uint64_t>(m_setup.nModuleSize),
      m_setup.nDataBytes);
  return fmt::format("[{}] modules sent {} ({} packets), file position {} of {}, stream time {}", sState, m_nModules,
                     m_nPackets, nPosition, m_setup.nDataBytes, streamTimeText(streamNow()));
}

// Called by the library's threads.

void cPlayController::OnInputLine(std::string sLine) {
  // Parsing and error replies happen on the calling thread without the lock. A valid command is
  // only queued, due at once, and the control thread executes it.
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
  // The end of input does not end the play by itself; it only allows stalledLocked to decide that
  // no command can come any more.
  m_bInputClosed = true;
  changedLocked();
}

void cPlayController::OnStopSignal() {
  std::scoped_lock lock(m_mutex);
  m_bStopRequested = true;
  changedLocked();
}

void cPlayController::OnSinkFailure(const std::string& sMessage) {
  std::scoped_lock lock(m_mutex);
  // The first failure is kept, so a later one cannot hide the line that ended the play.
  if (!m_sFailure) m_sFailure = sMessage;
  changedLocked();
}

// Runs on the thread that sends the packet and may hold it. The model decides whether the packet
// completes a module; only then do the module count, the limit and the break automation come into
// play.
void cPlayController::OnPacket() {
  const std::thread::id id = std::this_thread::get_id();
  tLock lock(m_mutex);
  ++m_nPackets;
  m_lastActivity = std::chrono::steady_clock::now();
  const bool bHelper = id == m_helperId;
  // A packet from the helper shows that its job has got going, which startHelperLocked waits for.
  // The watch follows the send thread's cycles alone.
  if (bHelper)
    m_bHelperActive = true;
  else
    m_watch.onActivity();
  const std::optional<cSendThreadModel::cSentModule> module =
      bHelper ? m_setup.model.onHelperPacket() : m_setup.model.onSendThreadPacket();
  if (!module) return;
  ++m_nModules;
  // With a limit of 3 the third module asks for the stop. The control thread carries it out, and
  // modules that leave before then are still counted.
  if (m_setup.nMaxModules && m_nModules >= static_cast<uint64_t>(*m_setup.nMaxModules)) {
    m_bStopRequested = true;
    changedLocked();
  }
  // Once the stop has begun the loop runs no more events, so a call posted now would not be made.
  if (m_bStopping) return;
  const cBreakAutomation::cActions actions = m_setup.automation.onModuleLeft(*module);
  std::vector<uint64_t> anWaitFor;
  const auto post = [&](eAutomationCall eCall) {
    cEvent event;
    event.dtDue = streamNow();
    event.lane = eLane::eAutomation;
    event.automationCall = eCall;
    event.sOrigin = "break automation";
    anWaitFor.push_back(postLocked(std::move(event)));
  };
  if (actions.bPrepareToPause) post(eAutomationCall::ePrepareToPause);
  if (actions.bPause && !m_setup.model.isPaused()) post(eAutomationCall::ePause);
  if (anWaitFor.empty()) return;
  // The module has left: the calls go out before the send thread reads on.
  ++m_nSyncWaiters;
  changedLocked();
  // Waiting opens the lock, which lets the control thread run the posted events. m_bStopping has
  // to end the wait as well, because finish() can begin with these events still queued, and a
  // thread held here could not come to its end.
  m_cv.wait(lock, [&] {
    return m_bStopping || std::none_of(anWaitFor.begin(), anWaitFor.end(),
                                       [&](uint64_t nSeq) { return m_anUnexecuted.contains(nSeq); });
  });
  --m_nSyncWaiters;
  changedLocked();
}

void cPlayController::OnLogMessage(eLevel eLevel, const std::string& sMessage) {
  const std::thread::id id = std::this_thread::get_id();
  // A failure line counts from whichever thread it comes, and ends Run's loop.
  if (eLevel == eLevel::eStreamerLogLevel_FAILURE) {
    std::scoped_lock lock(m_mutex);
    if (!m_sFailure) m_sFailure = sMessage;
    changedLocked();
  }
  // Lines from the threads that isControlThread picks out must not move the model or the watch,
  // which follow the send loop.
  if (isControlThread(id)) return;
  if (sMessage == ksWaitingForResume) {
    std::scoped_lock lock(m_mutex);
    m_setup.model.onWaitingForResume();
    m_lastActivity = std::chrono::steady_clock::now();
    changedLocked();
  } else if (const std::optional<int32_t> nSleep = cycleEndSleep(sMessage)) {
    std::scoped_lock lock(m_mutex);
    m_lastActivity = std::chrono::steady_clock::now();
    m_watch.onCycleEnd(*nSleep, m_lastActivity);
    m_setup.model.onCycleEnd();
    changedLocked();
  }
}

// A clock read is a sign of life and puts off the no-progress limit. The control thread returns
// before the lock, since it may hold that mutex already; a read by the helper also wakes
// startHelperLocked.
void cPlayController::onNow() {
  const std::thread::id id = std::this_thread::get_id();
  if (id == m_controllerId) return;
  std::scoped_lock lock(m_mutex);
  m_lastActivity = std::chrono::steady_clock::now();
  if (id == m_helperId) {
    m_bHelperActive = true;
    changedLocked();
    return;
  }
  m_watch.onActivity();
}

// Takes the place of a sleep in a fast play: the caller registers its deadline and blocks until
// the control loop has moved the clock there. False tells the caller that a stop was requested.
bool cPlayController::awaitAdvance(tUtcTime dtDeadline, const std::stop_token& stopToken) {
  const std::thread::id id = std::this_thread::get_id();
  tLock lock(m_mutex);
  // The control thread would wait for itself, and after the shutdown no loop is left to release a
  // sleeper, so both move the clock themselves.
  if (m_bShutdown || id == m_controllerId) {
    lock.unlock();
    m_setup.pFastClock->AdvanceTo(dtDeadline);
    return !stopToken.stop_requested();
  }
  m_lastActivity = std::chrono::steady_clock::now();
  const bool bHelper = id == m_helperId;
  if (bHelper)
    m_bHelperActive = true;
  else
    m_watch.onSleepBegin();
  // Tickets tell sleepers with the same deadline apart and let the earlier one go first.
  const uint64_t nTicket = ++m_nNextTicket;
  m_aSleepers.push_back({nTicket, dtDeadline});
  changedLocked();
  const bool bReleased = m_cv.wait(lock, stopToken, [&] { return m_anReleased.contains(nTicket) || m_bShutdown; });
  // A release has removed the entry already. After a stop or a shutdown it is still there, and the
  // loop would serve a sleeper that has gone.
  std::erase_if(m_aSleepers, [&](const cSleeper& sleeper) { return sleeper.nTicket == nTicket; });
  const bool bByController = m_anReleased.erase(nTicket) > 0;
  m_lastActivity = std::chrono::steady_clock::now();
  if (!bHelper) m_watch.onSleepEnd();
  changedLocked();
  lock.unlock();
  if (stopToken.stop_requested()) return false;
  // Woken by the shutdown and not by a release: the loop has not moved the clock for this
  // deadline, so it is done here.
  if (bReleased && !bByController) m_setup.pFastClock->AdvanceTo(dtDeadline);
  return true;
}

// The controller's loop.

bool cPlayController::idleLocked(tLock& lock, tSteadyTime now) {
  // Tells whether the clock may jump to the next event. A sleeper or a held packet handler is a
  // nearer step, and a jump past it would run events too early in stream time.
  if (!m_aSleepers.empty() || m_nSyncWaiters > 0) return false;
  // A hiding pause that has neither sent nor slept waits for the send thread to hold, which a
  // thread waiting for its resume never does: the resume, due later, must still come.
  const bool bHelperWaitsForHold = m_bHelperBusy && m_eHelperSend == cSendThreadModel::eHelperSend::eLivePause &&
                                   !m_bHelperActive && now - m_helperStart >= kHelperHeadStart;
  // A busy helper otherwise means that work is under way and may still send or sleep.
  if (m_bHelperBusy && !(bHelperWaitsForHold && m_setup.model.isWaitingForResume())) return false;
  if (m_setup.model.isWaitingForResume()) return true;
  // A live pause is not announced by the log line for a resume, so the send thread counts as held
  // once the hold is known or the watch places it between cycles.
  if (m_bForcedPause && (m_bHoldKnown || m_watch.isBetweenCycles(now))) return true;
  // The last resort, measured in wall-clock time, and only with an event queued that could get
  // things moving again.
  if (now - m_lastActivity >= kNoProgressLimit && !m_aEvents.empty()) {
    // The send thread waits in a way the host cannot see; going on keeps the play alive.
    if (!m_bStallWarned) {
      m_bStallWarned = true;
      replyLocked(lock, "streamer: --fast: no progress for 2 s; moving the clock on");
    }
    return true;
  }
  return false;
}

// True when nothing is left that could move the play: no more input, no event, sleeper, held
// handler or helper job, and a send thread that waits for a resume. Run asks this in a fast play
// only and makes it a failure, where it would otherwise poll without end.
bool cPlayController::stalledLocked() const {
  return m_bInputClosed && m_aEvents.empty() && !m_bHelperBusy && m_aSleepers.empty() && m_nSyncWaiters == 0 &&
         (m_setup.model.isWaitingForResume() ||
          (m_bForcedPause && (m_bHoldKnown || m_watch.isBetweenCycles(std::chrono::steady_clock::now()))));
}

// Makes one step and tells whether anything was done: first the calls that a packet handler waits
// for, then the nearest sleeper, and only when all is idle the next event, however far off.
bool cPlayController::fastStepLocked(tLock& lock) {
  // A packet handler holds the send thread until the automation's calls are made.
  if (m_nSyncWaiters > 0 && runDueLocked(lock, m_setup.pFastClock->Peek())) return true;
  if (!m_aSleepers.empty()) {
    const cSleeper sleeper = *std::min_element(
        m_aSleepers.begin(), m_aSleepers.end(),
        [](const cSleeper& a, const cSleeper& b) { return std::tie(a.dtDeadline, a.nTicket) < std::tie(b.dtDeadline, b.nTicket); });
    // Events due by the sleeper's deadline go first, one a step. With a sleeper at 500 ms and an
    // event at 300, this step runs the event at 300; the next moves the clock to 500 and wakes the
    // sleeper.
    if (runDueLocked(lock, sleeper.dtDeadline)) return true;
    m_setup.pFastClock->AdvanceTo(sleeper.dtDeadline);
    // Removed at once, because the sleeper may not wake before the next step, which would pick it
    // again. The ticket left in m_anReleased tells it that the clock has been moved.
    std::erase_if(m_aSleepers, [&](const cSleeper& s) { return s.nTicket == sleeper.nTicket; });
    m_anReleased.insert(sleeper.nTicket);
    changedLocked();
    return true;
  }
  // With no upper limit the earliest runnable event is taken, and runDueLocked moves the clock
  // straight to it.
  if (m_nSyncWaiters == 0 && idleLocked(lock, std::chrono::steady_clock::now()))
    return runDueLocked(lock, tUtcTime::max());
  return false;
}

// Queues the schedule, starts the play, then loops: one event or clock step at a time, and a wait
// when there is none. The calling thread becomes the control thread, and its id is set first
// because the callbacks compare against it as soon as the streamer is called.
int cPlayController::Run() {
  m_controllerId = std::this_thread::get_id();
  tLock lock(m_mutex);
  // Scheduled times count from here: a command at 5000 falls due five seconds of stream time
  // later, and the times in messages are measured from the same point.
  m_dtPlayStart = streamNow();
  for (const cScheduledCommand& scheduled : m_setup.aSchedule) {
    cEvent event;
    event.dtDue = m_dtPlayStart + scheduled.streamTime;
    event.command = scheduled.command;
    event.sOrigin = scheduled.sOrigin;
    postLocked(std::move(event));
  }
  if (m_setup.automation.get_PrepareAtStart()) m_setup.model.onPrepareToPause();
  if (m_setup.bStartPaused) {
    m_setup.model.onPauseContent();
    // A paused start counts as a break for the automation, so its resume is queued as after any
    // other automated pause; without automation the operator has to resume.
    if (m_setup.automation.get_Active()) {
      cEvent resume;
      resume.dtDue = m_dtPlayStart + m_setup.automation.get_BreakLength();
      resume.lane = eLane::eAutomation;
      resume.automationCall = eAutomationCall::eResume;
      resume.sOrigin = "break automation";
      postLocked(std::move(resume));
    }
  }
  lock.unlock();
  if (m_setup.automation.get_PrepareAtStart()) m_streamer.PrepareToPause(m_setup.nPlaytimeId);
  m_streamer.PlayContent(m_setup.nPlaytimeId, m_setup.bStartPaused);
  lock.lock();
  m_bPlayStarted = true;

  auto nextStatus = std::chrono::steady_clock::now();
  while (!m_bStopRequested && !m_sFailure) {
    // Taken before the step, so that a change made while the lock is open further down ends the
    // wait at the bottom at once.
    const uint64_t nSeenChanges = m_nChanges;
    const bool bProgress = m_bFast ? fastStepLocked(lock) : runDueLocked(lock, m_setup.pClock->Now());
    // Work that is due goes before the look at the end of the play and the status line; a stop or
    // a failure is still seen at the top of each round.
    if (bProgress) continue;
    lock.unlock();
    const bool bPlaying = m_streamer.get_IsPlaying();
    lock.lock();
    if (!bPlaying) break;
    if (m_bFast && stalledLocked()) {
      m_sFailure = "the play waits for an operator command at stream time " + streamTimeText(streamNow()) +
                   ", and standard input has ended";
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextStatus && m_setup.pConsole->get_IsTerminal()) {
      const std::string sStatus = statusTextLocked();
      lock.unlock();
      m_setup.pConsole->SetStatus(sStatus);
      lock.lock();
      nextStatus = now + kStatusInterval;
      // The lock was open during the write, so the state is looked at again before waiting.
      continue;
    }
    auto wait = m_bFast ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFastPoll)
                        : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRealPoll);
    // In real time the wait is cut to the next event: one due in 12 ms waits 12 ms, an overdue one
    // 0, and one due in 3 s the usual 50 ms.
    if (!m_bFast && !m_aEvents.empty()) {
      tUtcTime dtNext = tUtcTime::max();
      // Operator events are passed over while the helper is busy, because takeRunnableLocked would
      // refuse them and an overdue one would make the loop spin.
      for (const cEvent& event : m_aEvents)
        if (event.lane == eLane::eAutomation || !m_bHelperBusy) dtNext = std::min(dtNext, event.dtDue);
      if (dtNext != tUtcTime::max()) {
        const auto untilNext = std::chrono::duration_cast<std::chrono::steady_clock::duration>(dtNext - m_setup.pClock->Now());
        wait = std::clamp(untilNext, std::chrono::steady_clock::duration::zero(), wait);
      }
    }
    m_cv.wait_for(lock, wait, [&] { return m_nChanges != nSeenChanges; });
  }
  return finish(lock);
}

// Ends the play in two stages: m_bStopping frees packet handlers that wait for events, and
// m_bShutdown, set after the stop call, frees threads still asleep in awaitAdvance.
int cPlayController::finish(tLock& lock) {
  m_bStopping = true;
  changedLocked();
  lock.unlock();
  m_setup.pConsole->ClearStatus();
  std::optional<std::string> sStopFailure;
  if (m_bPlayStarted) {
    try {
      m_streamer.StopContent(m_setup.nPlaytimeId);
    } catch (const std::exception& error) {
      // Kept aside instead of thrown, so that the shutdown and the wait for the helper still take
      // place.
      sStopFailure = error.what();
    }
  }
  lock.lock();
  m_bShutdown = true;
  changedLocked();
  // The helper's job ends once the send thread has: a hiding pause gives up, a resume finishes.
  m_cv.wait(lock, [this] { return !m_bHelperBusy; });
  // A failure of the play itself is reported before one of the stop. Without either the result is
  // 0, also when the operator, a signal or the module limit ended the play.
  if (!m_sFailure && sStopFailure) m_sFailure = "cannot stop the play: " + *sStopFailure;
  if (!m_sFailure) return 0;
  const std::string sLine = "streamer: play of playtime " + std::to_string(m_setup.nPlaytimeId) + " failed: " + *m_sFailure;
  lock.unlock();
  m_setup.pConsole->WriteLine(sLine);
  lock.lock();
  return 1;
}

}  // namespace Brenlow::Streamer::Tool
