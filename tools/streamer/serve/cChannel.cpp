#include "tools/streamer/serve/cChannel.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/common/productionInspection.h"
#include "tools/streamer/common/utcTimeText.h"
#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

tUtcTime now() { return std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()); }

// The streamer refuses an operation that the state does not allow with its own message: 409.
// Anything else a control call raises is a fault of the service or the machine: 500.
template <typename tCall>
void callStreamer(tCall call) {
  try {
    call();
  } catch (const cArgumentError& error) {
    throw cRequestError(409, error.what());
  } catch (const cInvalidOperationError& error) {
    throw cRequestError(409, error.what());
  } catch (const cRequestError&) {
    throw;
  } catch (const std::exception& error) {
    throw cRequestError(500, error.what());
  }
}


}  // namespace

// Forwards the streamer's events to the channel; any thread, as the library sends them.
// What the break automation asks for, done on the channel's worker: a send thread never waits
// for a control call, and the calls of one channel stay one at a time. During the start, the
// calls are made at once on the starting thread, so a break announced on the first module is
// announced before it leaves.
class cChannel::cBreakControl final : public IBreakControl {
public:
  cBreakControl(cChannel& channel, uint64_t nGeneration, int32_t nPlaytime)
      : m_channel(channel), m_nGeneration(nGeneration), m_nPlaytime(nPlaytime) {}
  void set_Starting(bool bStarting) { m_bStarting.store(bStarting); }

  void PrepareToPause() override {
    if (m_bStarting.load())
      m_channel.m_pStreamer->PrepareToPause(m_nPlaytime);
    else
      m_channel.breakCall(m_nGeneration, false, &cStreamer::PrepareToPause);
  }
  void PauseContent() override { m_channel.breakCall(m_nGeneration, true, &cStreamer::PauseContent); }
  void ResumeContent() override { m_channel.breakCall(m_nGeneration, false, &cStreamer::ResumeContent); }
  void ScheduleResume(std::chrono::milliseconds after) override;

private:
  cChannel& m_channel;
  const uint64_t m_nGeneration;
  const int32_t m_nPlaytime;
  std::atomic<bool> m_bStarting{false};
};

struct cChannel::cPlayBreaks {
  cPlayBreaks(cChannel& channel, uint64_t nGeneration, int32_t nPlaytime, const std::vector<eTriggerType>& aTriggers,
              std::chrono::milliseconds breakLength)
      : control(channel, nGeneration, nPlaytime), automation(control, aTriggers, breakLength) {}
  cBreakControl control;
  cBreakAutomation automation;
};

void cChannel::cBreakControl::ScheduleResume(std::chrono::milliseconds after) {
  cChannel& channel = m_channel;
  const int32_t nPlaytime = m_nPlaytime;
  // Compared, never followed: a later play of the same playtime has automation of its own.
  const cBreakControl* pThis = this;
  channel.m_worker.PostAt(cChannelWorker::tClock::now() + after, [&channel, nPlaytime, pThis] {
    if (auto pBreaks = channel.currentBreaks(nPlaytime); pBreaks && &pBreaks->control == pThis)
      pBreaks->automation.OnResumeDue();
  });
}

class cChannel::cObserver final : public IStreamerObserver {
public:
  explicit cObserver(cChannel& channel) : m_channel(channel) {}
  void OnModuleOnAir(const cModuleOnAir& module) override { m_channel.onModuleOnAir(module); }
  void OnStateChanged(int32_t nPlaytimeId, int32_t nState) override { m_channel.onStateChanged(nPlaytimeId, nState); }
  void OnPlayEnded(int32_t nPlaytimeId, ePlayEnd eEnd, const std::string& sFailure) override {
    m_channel.onPlayEnded(nPlaytimeId, eEnd, sFailure);
  }

private:
  cChannel& m_channel;
};

cChannel::cChannel(cChannelConfig config, cChannelServices services)
    : m_config(std::move(config)), m_services(services),
      m_pOutput(std::make_unique<cChannelOutput>(
          m_config, [this](const std::string& sLine) { m_services.log.Warning(m_config.sName, sLine); },
          m_services.pPsiPacer)),
      m_pStreamer(makeStreamer(m_config.eKind)) {
  m_pStreamer->set_Logger(m_services.log.ChannelLogger(m_config.sName));
  m_pStreamer->set_Observer(std::make_shared<cObserver>(*this));
  if (m_config.sPlatform) m_pStreamer->set_Platform(m_config.sPlatform);
  if (m_config.headerXml) {
    auto pHeader = std::make_shared<cMpegHeaderInfo>();
    try {
      pHeader->set_MpegHeaderInfoString(readTextFile(*m_config.headerXml));
    } catch (const std::exception& error) {
      throw std::runtime_error(m_config.headerXml->string() + ": " + error.what());
    }
    static_cast<cStreamerMpeg&>(*m_pStreamer).set_MpegHeaderInfo(pHeader);
    m_pHeaderInfo = pHeader;
  }
  m_pStreamer->m_delegateSendPacketToOutput = [pOutput = m_pOutput.get()](std::span<const uint8_t> aPacket) {
    pOutput->Packet(aPacket);
  };
}

cChannel::~cChannel() {
  Shutdown();
  // Joins every thread of the streamer while the worker they post to is still there.
  m_pStreamer.reset();
}

void cChannel::Shutdown() {
  std::scoped_lock lock(m_controlMutex);
  if (m_bClosing) return;
  m_bClosing = true;
  try {
    stopLocked(true);
  } catch (const std::exception& error) {
    m_services.log.Failure(m_config.sName, std::string("stop at shutdown failed: ") + error.what());
  }
}

cChannelStatus cChannel::Status() const {
  cChannelStatus status;
  status.sName = m_config.sName;
  status.eKind = m_config.eKind;
  status.nModulesOnAir = m_nModulesOnAir.load();
  status.sOutput = m_pOutput->Describe();
  status.nSendErrors = m_pOutput->get_SendErrors();
  std::scoped_lock lock(m_statusMutex);
  status.nState = m_nState;
  if (m_play) status.nPlaytime = m_play->nPlaytime;
  status.lastModule = m_lastModule;
  if (!m_sFailure.empty()) status.sFailure = m_sFailure;
  status.bLivePaused = m_bLivePaused;
  return status;
}

cChannelMetrics cChannel::Metrics() const {
  cChannelMetrics metrics;
  metrics.sName = m_config.sName;
  for (size_t n = 0; n < metrics.anModulesByKind.size(); ++n) metrics.anModulesByKind[n] = m_anModulesByKind[n].load();
  {
    std::scoped_lock lock(m_statusMutex);
    metrics.nState = m_nState;
  }
  metrics.lateness = m_lateness.Snapshot();
  metrics.nSendErrors = m_pOutput->get_SendErrors();
  metrics.nPlayFailures = m_nPlayFailures.load();
  return metrics;
}

void cChannel::publishStatus() const { m_services.events.Publish(cStatusEvent{Status()}); }

std::unique_lock<cTimedMutex> cChannel::controlTurn() {
  std::unique_lock lock(m_controlMutex, smk_controlTurnWait);
  if (!lock)
    throw cRequestError(503, fmt::format("channel {} is busy: another control call held it for {} s; try again",
                                         m_config.sName, smk_controlTurnWait.count()));
  return lock;
}

void cChannel::endLivePause(uint64_t nLivePause) {
  {
    std::scoped_lock lock(m_statusMutex);
    if (!m_bLivePaused || (nLivePause != 0 && nLivePause != m_nLivePause)) return;
    m_bLivePaused = false;
  }
  publishStatus();
}

void cChannel::savePlay(const cPlay& play, const char* sState) {
  cChannelPlay kept{m_config.sName, play.dir.string(), play.nPlaytime, sState, play.bStartPaused, play.dtStarted};
  try {
    m_services.database.SavePlay(kept);
  } catch (const std::exception& error) {
    // The play is on air either way; a restart then resumes what was kept before.
    m_services.log.Failure(m_config.sName, std::string("cannot keep the channel's play: ") + error.what());
  }
}

// ---- events, on the thread that sent the module or changed the state ----

void cChannel::onModuleOnAir(const cModuleOnAir& module) {
  m_services.asRunWriter.Push(m_config.sName, module);
  if (module.eKind >= 0 && static_cast<size_t>(module.eKind) < m_anModulesByKind.size())
    m_anModulesByKind[static_cast<size_t>(module.eKind)].fetch_add(1);
  m_nModulesOnAir.fetch_add(1);
  m_lateness.Observe(std::chrono::duration<double>(module.dtSent - module.dtDue).count());
  {
    std::scoped_lock lock(m_statusMutex);
    m_lastModule = cLastModule{module.nDataModule, module.eKind, module.eTrigger, module.dtDue, module.dtSent};
  }
  m_services.events.Publish(cModuleEvent{cWireName(m_config.sName), module.nPlaytimeId, module.nDataModule, module.eKind,
                                         module.eTrigger, module.dtDue, module.dtSent, module.bLiveData, std::nullopt});
  if (module.eKind == eModuleKind_LIVE_RESUME) endLivePause();
  if (auto pBreaks = currentBreaks(module.nPlaytimeId)) pBreaks->automation.OnModuleOnAir(module);
}

void cChannel::onStateChanged(int32_t nPlaytime, int32_t nState) {
  {
    std::scoped_lock lock(m_statusMutex);
    m_nState = nState;
  }
  m_services.events.Publish(cStateEvent{cWireName(m_config.sName), nPlaytime, nState});
  if (auto pBreaks = currentBreaks(nPlaytime)) pBreaks->automation.OnStateChanged(nState);
}

void cChannel::onPlayEnded(int32_t nPlaytime, ePlayEnd eEnd, const std::string& sFailure) {
  if (eEnd == ePlayEnd_FAILED) {
    m_nPlayFailures.fetch_add(1);
    // A channel stopped by a failure says why in its status until the next play.
    std::scoped_lock lock(m_statusMutex);
    m_sFailure = sFailure;
  }
  m_services.events.Publish(cEndedEvent{cWireName(m_config.sName), nPlaytime, eEnd,
                                        sFailure.empty() ? std::nullopt : std::optional<std::string>(sFailure)});
  endLivePause();
  if (eEnd == ePlayEnd_STOPPED) return;
  uint64_t nGeneration = 0;
  {
    std::scoped_lock lock(m_statusMutex);
    if (!m_play || m_play->nPlaytime != nPlaytime) return;
    nGeneration = m_play->nGeneration;
  }
  // A send thread must not wait for its own end: the worker stops the play.
  m_worker.Post([this, nGeneration, eEnd] {
    std::scoped_lock lock(m_controlMutex);
    if (m_bClosing) return;
    {
      std::scoped_lock statusLock(m_statusMutex);
      if (!m_play || m_play->nGeneration != nGeneration) return;
    }
    m_services.log.Info(m_config.sName, std::string("play ended (") + std::string(playEndName(eEnd)) + "); stopping it");
    try {
      stopLocked(false);
    } catch (const std::exception& error) {
      m_services.log.Failure(m_config.sName, std::string("cannot stop the ended play: ") + error.what());
    }
  });
}

std::shared_ptr<cChannel::cPlayBreaks> cChannel::currentBreaks(int32_t nPlaytime) const {
  std::scoped_lock lock(m_statusMutex);
  if (!m_play || m_play->nPlaytime != nPlaytime) return nullptr;
  return m_play->pBreaks;
}

void cChannel::breakCall(uint64_t nGeneration, bool bPause, void (cStreamer::*call)(int32_t)) {
  m_worker.Post([this, nGeneration, bPause, call] {
    std::scoped_lock lock(m_controlMutex);
    if (m_bClosing) return;
    int32_t nPlaytime = 0;
    {
      std::scoped_lock statusLock(m_statusMutex);
      if (!m_play || m_play->nGeneration != nGeneration) return;
      // An operator who paused, resumed or stopped meanwhile has taken the break over.
      if (call == &cStreamer::ResumeContent && !m_bAutomationPaused) return;
      nPlaytime = m_play->nPlaytime;
    }
    try {
      ((*m_pStreamer).*call)(nPlaytime);
    } catch (const std::exception& error) {
      m_services.log.Warning(m_config.sName, std::string("break automation: ") + error.what());
      return;
    }
    std::scoped_lock statusLock(m_statusMutex);
    if (bPause) m_bAutomationPaused = true;
    if (call == &cStreamer::ResumeContent) m_bAutomationPaused = false;
  });
}

// ---- control operations ----

int32_t cChannel::currentPlaytimeLocked() const {
  std::scoped_lock lock(m_statusMutex);
  if (!m_play) throw cRequestError(409, "No content playing!");
  return m_play->nPlaytime;
}

void cChannel::startLocked(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused, int64_t nFirstModule,
                           tUtcTime dtStarted) {
  if (m_bClosing) throw cRequestError(503, "the service is stopping");
  {
    std::scoped_lock lock(m_statusMutex);
    // Cueing sets the streamer's packet geometry, so it must not run while another play is on.
    if (m_play)
      throw cRequestError(409, fmt::format("Attempted to play playtime {0} when playtime {1} was already playing!",
                                           nPlaytime, m_play->nPlaytime));
  }
  // Read first, so that a production that cannot play is refused before the streamer is told.
  cProductionInspection inspection;
  try {
    inspection = inspectProductionFiles(dir, nPlaytime, m_config.eKind);
  } catch (const std::exception& error) {
    throw cRequestError(400, error.what());
  }
  try {
    m_pStreamer->SetContentDirectory(nPlaytime, dir.string());
    m_pStreamer->CueContent(nPlaytime);
  } catch (const std::exception& error) {
    throw cRequestError(400, libraryErrorText(error));
  }
  try {
    m_pStreamer->set_Clock(m_pOutput->Open(inspection, m_pHeaderInfo));
  } catch (const std::exception& error) {
    throw cRequestError(400, error.what());
  }
  cPlay play{dir, nPlaytime, bStartPaused, dtStarted, nullptr, 0};
  {
    std::scoped_lock lock(m_statusMutex);
    play.nGeneration = ++m_nGeneration;
    if (m_config.breakSeconds) {
      std::vector<eTriggerType> aTriggers;
      for (const cModuleInspection& module : inspection.report.aModules) aTriggers.push_back(module.eType);
      play.pBreaks = std::make_shared<cPlayBreaks>(*this, play.nGeneration, nPlaytime, aTriggers,
                                                   std::chrono::milliseconds(std::llround(*m_config.breakSeconds * 1000.0)));
    }
    // A play that starts paused is the automation's break, which it ends after one break length.
    m_bAutomationPaused = bStartPaused && play.pBreaks;
    m_sFailure.clear();
    m_play = play;
  }
  try {
    if (play.pBreaks) {
      play.pBreaks->control.set_Starting(true);
      // A restart goes on in mid-production, where the first module's trigger is not the one to announce.
      if (nFirstModule == 0 || bStartPaused) play.pBreaks->automation.OnPlayStarting(bStartPaused);
      play.pBreaks->control.set_Starting(false);
    }
    callStreamer([&] { m_pStreamer->PlayContentFrom(nPlaytime, bStartPaused, nFirstModule); });
  } catch (...) {
    {
      std::scoped_lock lock(m_statusMutex);
      m_play.reset();
    }
    closeOutput();
    throw;
  }
  savePlay(play, bStartPaused ? "paused" : "playing");
  m_services.log.Info(m_config.sName, fmt::format("playing playtime {} from {} at module {}{}", nPlaytime, dir.string(),
                                                  nFirstModule, bStartPaused ? ", paused" : ""));
}

void cChannel::stopLocked(bool bKeepPlay) {
  std::optional<cPlay> play;
  {
    std::scoped_lock lock(m_statusMutex);
    play = m_play;
  }
  if (!play) return;
  callStreamer([&] { m_pStreamer->StopContent(play->nPlaytime); });
  {
    std::scoped_lock lock(m_statusMutex);
    m_play.reset();
    m_bAutomationPaused = false;
    ++m_nGeneration;
  }
  endLivePause();
  closeOutput();
  if (!bKeepPlay) savePlay(*play, "stopped");
}

void cChannel::closeOutput() {
  try {
    m_pOutput->Close();
  } catch (const std::exception& error) {
    const std::string sMessage = std::string("the output's last write failed: ") + error.what();
    bool bPlayFailed = false;
    {
      std::scoped_lock lock(m_statusMutex);
      bPlayFailed = !m_sFailure.empty();
    }
    // A play that failed on its output meets the same fault again when the output closes; its
    // failure line has been logged once already.
    if (bPlayFailed)
      m_services.log.Warning(m_config.sName, sMessage);
    else
      m_services.log.Failure(m_config.sName, sMessage);
  }
}

void cChannel::Play(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused) {
  const auto lock = controlTurn();
  startLocked(dir, nPlaytime, bStartPaused, 0, now());
}

void cChannel::Restore(const cChannelPlay& play, const std::filesystem::path& dir) {
  std::scoped_lock lock(m_controlMutex);
  std::optional<int64_t> nLast;
  try {
    nLast = m_services.database.LastModule(m_config.sName, play.nPlaytime, play.dtStarted);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("cannot read the as-run record: ") + error.what());
  }
  const int64_t nFirst = nLast ? *nLast + 1 : 0;
  startLocked(dir, play.nPlaytime, play.sState == "paused", nFirst, play.dtStarted);
}

void cChannel::Stop() {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  (void)nPlaytime;
  stopLocked(false);
}

void cChannel::PrepareToPause() {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  callStreamer([&] { m_pStreamer->PrepareToPause(nPlaytime); });
}

void cChannel::Pause() {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  callStreamer([&] { m_pStreamer->PauseContent(nPlaytime); });
  std::optional<cPlay> play;
  {
    std::scoped_lock statusLock(m_statusMutex);
    m_bAutomationPaused = false;  // the operator's pause: the automation does not end it
    play = m_play;
  }
  if (play) savePlay(*play, "paused");
}

void cChannel::Resume() {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  callStreamer([&] { m_pStreamer->ResumeContent(nPlaytime); });
  std::optional<cPlay> play;
  {
    std::scoped_lock statusLock(m_statusMutex);
    m_bAutomationPaused = false;
    play = m_play;
  }
  if (play) savePlay(*play, "playing");
}

void cChannel::Skip(int32_t nMs) {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  callStreamer([&] { m_pStreamer->Skip(nPlaytime, nMs); });
}

void cChannel::LivePause(bool bHide, std::optional<int32_t> nMs) {
  const auto lock = controlTurn();
  (void)currentPlaytimeLocked();
  callStreamer([&] {
    if (nMs)
      m_pStreamer->Pause(bHide, *nMs);
    else
      m_pStreamer->Pause(bHide);
  });
  uint64_t nLivePause = 0;
  {
    std::scoped_lock statusLock(m_statusMutex);
    if (m_bLivePaused) return;  // one pause at a time: the library ignores a second
    m_bLivePaused = true;
    nLivePause = ++m_nLivePause;
  }
  publishStatus();
  // The library resumes a timed pause on its own, without a module when it does not hide.
  if (nMs)
    m_worker.PostAt(cChannelWorker::tClock::now() + std::chrono::milliseconds(*nMs),
                    [this, nLivePause] { endLivePause(nLivePause); });
}

void cChannel::LiveResume() {
  const auto lock = controlTurn();
  callStreamer([&] { m_pStreamer->Resume(); });
  endLivePause();
}

void cChannel::LiveData(const std::filesystem::path& dir, const std::string& sBase) {
  const auto lock = controlTurn();
  const int32_t nPlaytime = currentPlaytimeLocked();
  // The library joins the base name straight to the folder text.
  callStreamer([&] { m_pStreamer->SendLiveData(nPlaytime, dir.string() + "/", sBase); });
}

}  // namespace Brenlow::Streamer::Tool::Serve
