#include "tools/streamer/play/cPlayController.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "tools/streamer/channel/cChannelError.h"

namespace Brenlow::Streamer::Tool {

namespace {

using namespace std::chrono_literals;
using eState = cStreamer::eStreamerStreamState;
using eCK = cChannelCommand::eKind;

constexpr auto kStatusInterval = 250ms;

// The channel's call an operator command makes; none for the console's own (status, stop, help).
std::optional<cChannelCommand> channelCommandOf(const cOperatorCommand& command) {
  using eK = cOperatorCommand::eKind;
  switch (command.eCommand) {
    case eK::ePrepare: return cChannelCommand::Of(eCK::ePrepare);
    case eK::ePause: return cChannelCommand::Of(eCK::ePause);
    case eK::eResume: return cChannelCommand::Of(eCK::eResume);
    case eK::eSkip: return cChannelCommand::Skip(command.nSkipTimeMs);
    case eK::eLive: return cChannelCommand::LiveData(command.sLiveDir, command.sLiveBaseName);
    case eK::eLivePause: return cChannelCommand::LivePause(command.bHideInteractivity, command.nLivePauseMs);
    case eK::eLiveResume: return cChannelCommand::Of(eCK::eLiveResume);
    case eK::eStatus:
    case eK::eStop:
    case eK::eHelp: break;
  }
  return std::nullopt;
}

}  // namespace

cPlayController::cPlayController(cPlaySetup setup)
    : m_setup(std::move(setup)),
      m_pChannel(std::make_unique<cChannelCore>(m_setup.channel, m_setup.pClock, static_cast<IChannelListener&>(*this),
                                                m_setup.pLogger)) {
  m_dtPlayStart = m_pChannel->Now();
  if (m_setup.pConsole->get_IsTerminal())
    m_statusLine = std::jthread([this](std::stop_token stopToken) { showStatus(std::move(stopToken)); });
}

cPlayController::~cPlayController() {
  m_statusLine = std::jthread();
  m_pChannel.reset();
}

std::string cPlayController::streamTimeText(tUtcTime dtTime) const {
  // Hours run on past a day, as a day on air with its breaks does.
  const auto elapsed = std::chrono::floor<std::chrono::milliseconds>(dtTime - m_dtPlayStart);
  const auto hours = std::chrono::floor<std::chrono::hours>(elapsed);
  return fmt::format("{:02}:{:%M:%S}", hours.count(), elapsed - hours);
}

void cPlayController::stopPlay() {
  // On the channel's lane, which the stop reaches before the clock can move on: not one module
  // more goes out, also on a fast clock.
  m_pChannel->Submit(cChannelCommand::Of(eCK::eStop), {cCommandSource::eKind::eConsole, "stop"}, std::nullopt,
                     [this](const std::string&) { endWith(std::nullopt); });
}

void cPlayController::endWith(std::optional<std::string> sFailure) {
  {
    std::scoped_lock lock(m_mutex);
    // What comes once the play is over (a stall of the clock it left) is no failure of it.
    if (m_bEnded) return;
    if (sFailure) m_sFailure = std::move(sFailure);
    m_bEnded = true;
  }
  m_cv.notify_all();
}

// ---- commands ----

void cPlayController::submit(const cOperatorCommand& command, tUtcTime dtDue, std::string sOrigin, bool bConfirm) {
  const std::string_view sName = commandName(command.eCommand);
  if (command.eCommand == cOperatorCommand::eKind::eStop) {
    m_pChannel->get_Lane().Post([this] { stopPlay(); }, dtDue);
    return;
  }
  std::optional<cChannelCommand> call = channelCommandOf(command);
  if (!call) {
    // The console's own commands are answered when they are due, as the channel's are.
    const bool bHelp = command.eCommand == cOperatorCommand::eKind::eHelp;
    m_pChannel->get_Lane().Post([this, bHelp] { m_setup.pConsole->WriteLine(bHelp ? operatorHelpText() : statusText()); },
                                dtDue);
    return;
  }
  const bool bHidingPause = call->eCommand == eCK::eLivePause && call->bHide;
  m_pChannel->Submit(std::move(*call), {cCommandSource::eKind::eConsole, sOrigin}, dtDue,
                     [this, sName, sOrigin, bConfirm, bHidingPause](const std::string& sRefusal) {
                       if (!sRefusal.empty())
                         m_setup.pConsole->WriteLine(fmt::format("streamer: {} ({}): {}", sName, sOrigin, sRefusal));
                       else if (bConfirm && !bHidingPause)  // that one is confirmed once it holds
                         m_setup.pConsole->WriteLine(
                             fmt::format("streamer: {} at {}", sName, streamTimeText(m_pChannel->Now())));
                     });
}

void cPlayController::OnInputLine(std::string sLine) {
  const cParsedCommand parsed = parseOperatorCommand(sLine);
  if (!parsed.command) {
    if (!parsed.sError.empty()) m_setup.pConsole->WriteLine("streamer: " + parsed.sError);
    return;
  }
  submit(*parsed.command, m_pChannel->Now(), "standard input", true);
}

void cPlayController::OnInputClosed() {
  bool bStarted = false;
  {
    std::scoped_lock lock(m_mutex);
    m_bInputClosed = true;
    bStarted = m_bPlayStarted;
  }
  if (bStarted) endOnStall();
}

void cPlayController::endOnStall() {
  // On a fast clock nobody can answer a play that waits for a command once the input has ended.
  cChannelLane& lane = m_pChannel->get_Lane();
  lane.EndOnStall([this, &lane] {
    endWith("the play waits for an operator command at stream time " + streamTimeText(lane.Now()) +
            ", and standard input has ended");
  });
}

void cPlayController::OnStopSignal() { stopPlay(); }

// ---- the channel's events ----

void cPlayController::OnModuleOnAir(const cModuleOnAir&, const cStreamPosition&) {
  const uint64_t nModules = m_nModules.fetch_add(1) + 1;
  if (m_setup.nMaxModules && nModules == static_cast<uint64_t>(*m_setup.nMaxModules)) stopPlay();
}

void cPlayController::OnStatusChanged(int32_t nPlaytime, int32_t nState) {
  if (nState == eState::eStreamerStreamState_WAITINGFORPAUSE && !m_setup.channel.breakLength &&
      !m_bHoldNoticeShown.exchange(true))
    m_setup.pConsole->WriteLine(fmt::format(
        "streamer: playtime {} holds at its segment end, repeating its last module with a freeze-clock trigger, until "
        "it is paused: type \"pause\" (and \"resume\" to go on), or play with --breaks SECONDS",
        nPlaytime));
}

void cPlayController::OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string& sFailure) {
  endWith(eEnd == ePlayEnd_FAILED ? std::optional<std::string>(sFailure) : std::nullopt);
}

void cPlayController::OnLivePauseHeld(const std::string& sFailure) {
  if (sFailure.empty())
    m_setup.pConsole->WriteLine("streamer: live-pause hide at " + streamTimeText(m_pChannel->Now()));
  else
    m_setup.pConsole->WriteLine("streamer: live-pause: " + sFailure);
}

void cPlayController::OnLine(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) {
  // The channel's own warnings and failures (an output's trouble, a failed last write) are the
  // play's, told as its other lines are, whatever the library's log level; the rest is detail.
  if (eLevel == IStreamerLogger::eStreamerLogLevel_WARNING || eLevel == IStreamerLogger::eStreamerLogLevel_FAILURE)
    m_setup.pConsole->WriteLine(sLine.starts_with("streamer: ") ? sLine : "streamer: " + sLine);
  else if (m_setup.pLogger)
    m_setup.pLogger->LogStreamerMessage(eLevel, sLine);
}

// ---- the status line ----

std::string cPlayController::statusText() const {
  const cChannelStatus status = m_pChannel->Status();
  std::string sState = cStreamer::streamStateText(static_cast<eState>(status.nState));
  if (status.bLivePaused) sState += ", LIVE PAUSE";
  const uint64_t nNext = static_cast<uint64_t>(std::max<int64_t>(0, status.nNextDataModule));
  const uint64_t nPosition = std::min<uint64_t>(nNext * static_cast<uint64_t>(status.nModuleSize), status.nDataBytes);
  const std::optional<cOutputCounters> counters = m_pChannel->get_Output().Counters();
  const std::string sOutput = m_pChannel->get_Output().StatusText();
  return fmt::format("[{}] modules sent {} ({} packets), file position {} of {}, {}stream time {}", sState,
                     m_nModules.load(), counters ? counters->nDataPackets : 0, nPosition, status.nDataBytes,
                     sOutput.empty() ? "" : sOutput + ", ", streamTimeText(m_pChannel->Now()));
}

void cPlayController::showStatus(std::stop_token stopToken) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  while (!stopToken.stop_requested()) {
    cv.wait_for(lock, stopToken, kStatusInterval, [] { return false; });
    if (!stopToken.stop_requested() && !m_bStopping.load()) m_setup.pConsole->SetStatus(statusText());
  }
}

// ---- the play ----

int cPlayController::Run() {
  std::promise<std::string> started;
  std::future<std::string> refusal = started.get_future();
  m_pChannel->Submit(cChannelCommand::Play(m_setup.dir, m_setup.nPlaytimeId, m_setup.bStartPaused),
                     {cCommandSource::eKind::eConsole, "the command line"}, std::nullopt,
                     [this, &started](const std::string& sRefusal) {
                       // From the lane, before the clock can move: the first command due at 0 is
                       // carried out before the first module's sleep ends.
                       if (sRefusal.empty()) {
                         for (const cScheduledCommand& scheduled : m_setup.aSchedule)
                           submit(scheduled.command, m_dtPlayStart + scheduled.streamTime, scheduled.sOrigin, false);
                         bool bInputClosed = false;
                         {
                           std::scoped_lock lock(m_mutex);
                           m_bPlayStarted = true;
                           bInputClosed = m_bInputClosed;
                         }
                         if (bInputClosed) endOnStall();
                       }
                       started.set_value(sRefusal);
                     });
  if (const std::string sRefusal = refusal.get(); !sRefusal.empty()) throw std::runtime_error(sRefusal);
  {
    tLock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bEnded; });
  }
  return finish();
}

int cPlayController::finish() {
  m_bStopping.store(true);
  m_statusLine = std::jthread();
  m_setup.pConsole->ClearStatus();
  std::optional<std::string> sStopFailure;
  try {
    m_pChannel->Call(cChannelCommand::Of(eCK::eStop), {cCommandSource::eKind::eConsole, "the end of the play"});
  } catch (const cChannelError& error) {
    // A play that ended by itself has been stopped by the channel already.
    if (error.get_Reason() != cChannelError::eReason::eRefused) sStopFailure = error.what();
  }
  // What is left of a helper's job (a live resume module) goes out without waiting for anyone.
  if (cFastClock* pFast = m_pChannel->get_Lane().get_FastClock()) pFast->RunFree();
  m_pChannel->Shutdown();
  std::optional<std::string> sFailure;
  {
    std::scoped_lock lock(m_mutex);
    sFailure = m_sFailure;
  }
  if (!sFailure && sStopFailure) sFailure = "cannot stop the play: " + *sStopFailure;
  // The output's last write fails the play as any write does; the channel has told it.
  if (!sFailure) return m_pChannel->Status().sFailure.empty() ? 0 : 1;
  m_setup.pConsole->WriteLine("streamer: play of playtime " + std::to_string(m_setup.nPlaytimeId) + " failed: " + *sFailure);
  return 1;
}

}  // namespace Brenlow::Streamer::Tool
