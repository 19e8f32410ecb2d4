/*
 * Runs one play at a time: a cued record becomes the current production, a send thread is started
 * for it, and stopping ends that thread before the record is cleared. Host calls and the send
 * thread meet through atomics, an event and two mutexes, m_mutexSettings for the current record
 * and m_mutexThreads for the thread and its future. Content must be cued before it is played and
 * stopped before the next play is accepted.
 */
#include <chrono>

#include "Streamer/core/cStreamer.h"
#include "Streamer/host/cFileCleaner.h"
#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

// How long StopContent waits for the send thread before it hands it to retireSendThread.
constexpr auto kStopWaitLimit = std::chrono::milliseconds(2000);

}  // namespace

// Guards the calls that act on the running play. In sOtherIdMessage, {0} is the ID asked for and
// {1} the ID playing. The returned pointer keeps the record alive even if the current production
// is cleared meanwhile.
std::shared_ptr<cStreamer::cProductionInfo> cStreamer::checkedCurrentProduction(int32_t nPlaytimeId,
                                                                               std::string_view sOtherIdMessage) const {
  auto pCurrent = currentProduction();
  if (!pCurrent) throw cInvalidOperationError("No content playing!");
  if (pCurrent->get_PlaytimeId() != nPlaytimeId)
    throw cArgumentError(formatMessage(sOtherIdMessage, nPlaytimeId, pCurrent->get_PlaytimeId()));
  return pCurrent;
}

void cStreamer::PlayContent(int32_t nPlaytimeId, bool bStartPaused) {
  PlayContentFrom(nPlaytimeId, bStartPaused, 0);
}

void cStreamer::PlayContentFrom(int32_t nPlaytimeId, bool bStartPaused, int64_t nFirstDataModule) {
  if (nFirstDataModule < 0)
    throw cArgumentError(formatMessage("The first data module {0} is negative!", nFirstDataModule));
  if (auto pCurrent = currentProduction())
    throw cArgumentError(formatMessage("Attempted to play playtime {0} when playtime {1} was already playing!",
                                       nPlaytimeId, pCurrent->get_PlaytimeId()));
  auto found = m_pProductionInfos.TryGet(nPlaytimeId);
  if (!found || !(*found)->get_Cued())
    throw cArgumentError(formatMessage("Playtime {0} not cued!", nPlaytimeId));

  {
    // The record is published before the pause below, because PauseContent looks it up and would
    // otherwise throw "No content playing!".
    std::scoped_lock lock(m_mutexSettings);
    m_pProductionInfo = *found;
  }
  log(eLevel::eStreamerLogLevel_INFO, "Playing playtime ID {0}...", nPlaytimeId);
  // Either state is set before the thread exists, so a paused start is in force from the thread's
  // first look.
  if (bStartPaused)
    PauseContent(nPlaytimeId);
  else
    setStreamState(eStreamerStreamState_RUNNING, nPlaytimeId);

  std::scoped_lock lock(m_mutexThreads);
  if (m_bThreadsStopped) throw cInvalidOperationError("The streamer is being destroyed!");
  // The previous thread has ended or was kept aside by StopContent; this join is immediate.
  if (m_oThreadSendData.joinable()) m_oThreadSendData.join();
  // A join has no time limit, so the thread reports its end through this promise and StopContent
  // can wait on the future instead.
  auto pEnded = std::make_shared<std::promise<void>>();
  m_futureSendThreadEnded = pEnded->get_future().share();
  // The thread holds its own pointer to the record, which therefore outlives the reset of
  // m_pProductionInfo when the thread has to be retired.
  m_oThreadSendData = std::jthread([this, pEnded, pProduction = *found, nFirstDataModule](std::stop_token stopToken) {
    runSendThread(std::move(stopToken), pProduction, nFirstDataModule);
    pEnded->set_value();
  });
}

void cStreamer::StopContent(int32_t nPlaytimeId) {
  auto pCurrent = checkedCurrentProduction(nPlaytimeId, "Attempted to stop playtime {0} when playtime {1} was active!");
  log(eLevel::eStreamerLogLevel_INFO, "Stopping playtime ID {0}...", nPlaytimeId);
  setStreamState(eStreamerStreamState_STOPPED, nPlaytimeId);

  std::shared_future<void> ended;
  bool bFromSendThread = false;
  {
    std::scoped_lock lock(m_mutexThreads);
    countStoppedSendThread(m_oThreadSendData.get_id());
    m_oThreadSendData.request_stop();
    // The future is copied out so that the wait runs without m_mutexThreads held.
    ended = m_futureSendThreadEnded;
    bFromSendThread = m_oThreadSendData.joinable() && m_oThreadSendData.get_id() == std::this_thread::get_id();
  }
  m_cvForcedPause.notify_all();
  // An observer stopping the play from its own send thread cannot wait for that thread.
  const bool bEnded = !bFromSendThread &&
                      (!ended.valid() || ended.wait_for(kStopWaitLimit) == std::future_status::ready);
  // A future that was never set counts as ended. A thread that needs 1500 ms is joined here; one
  // that needs 2500 ms is retired.
  if (bEnded) {
    std::scoped_lock lock(m_mutexThreads);
    if (m_oThreadSendData.joinable()) m_oThreadSendData.join();
  } else {
    retireSendThread();
  }

  if (get_DeleteExpiredProdFlag()) cFileCleaner().Delete(pCurrent->get_Directory());
  {
    std::scoped_lock lock(m_mutexSettings);
    m_pProductionInfo.reset();
  }
  // Skip time not yet used must not carry over into the next play.
  m_nSkipTimeMs.store(0);
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} stopped.", nPlaytimeId);
}

void cStreamer::PrepareToPause(int32_t /*nPlaytimeId*/) { m_bExpectingPause.store(true); }

void cStreamer::PauseContent(int32_t nPlaytimeId) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to pause playtime {0} when playtime {1} was active!");
  const tUtcTime dtNow = get_Clock()->Now();
  m_dtLastPauseTime.store(dtNow);
  log(eLevel::eStreamerLogLevel_DETAIL, "Pausing at {0}...", cTimeOfDay{dtNow});
  // The segment length is the time since the last resume: 8000 ms warns, exactly 10000 ms does
  // not. The pause goes ahead either way.
  if (millisecondsBetween(m_dtLastResumeTime.load(), dtNow) < 10'000.0)
    log(eLevel::eStreamerLogLevel_WARNING, "WARNING: We do not officially support segments less than 10 seconds long.");
  if (m_eStreamState.load() == eStreamerStreamState_PAUSED)
    log(eLevel::eStreamerLogLevel_WARNING, "WARNING: Pausing when streamer was already paused!");
  // A signal left by an earlier resume would end this pause at once, so it is cleared before the
  // state changes.
  m_eventContentResumed.Reset();
  setStreamState(eStreamerStreamState_PAUSED, nPlaytimeId);
}

void cStreamer::ResumeContent(int32_t nPlaytimeId) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to resume playtime {0} when playtime {1} was active!");
  m_dtLastResumeTime.store(get_Clock()->Now());
  const eStreamerStreamState eState = m_eStreamState.load();
  if (eState != eStreamerStreamState_PAUSED)
    log(eLevel::eStreamerLogLevel_WARNING, "Warning: Resuming playtime that was not in paused state.  (State = {0})",
        streamStateText(eState));
  // Signalled even when the state was not paused. The stream state itself is not changed here.
  m_eventContentResumed.Set();
}

void cStreamer::Skip(int32_t nPlaytimeId, int32_t nSkipTimeInMs) {
  log(eLevel::eStreamerLogLevel_INFO, "Skip request:  Playtime ID: {0}; Skip Time (ms): {1}", nPlaytimeId,
      nSkipTimeInMs);
  // Requests add up: 5000 followed by -2000 leaves 3000. The playtime ID goes only into the log.
  m_nSkipTimeMs.fetch_add(nSkipTimeInMs);
}

// Answers from the send thread, not from m_eStreamState as IsPaused does.
bool cStreamer::get_IsPlaying() { return sendThreadAtWork(); }

bool cStreamer::IsPaused() { return m_eStreamState.load() == eStreamerStreamState_PAUSED; }

void cStreamer::SendLiveData(int32_t nPlaytimeId, const std::string& sInputDir, const std::string& sInputBaseName) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to send live data for playtime {0} when playtime {1} was active!");
  // The names are joined without a separator, so sInputDir must end with one: "in/" and "live7"
  // give "in/live7.config" plus the suffix.
  m_qDynamicDataItems.Enqueue(cDynamicDataFiles(sInputDir + sInputBaseName + ".config" + m_sTransportTypeSuffix,
                                                sInputDir + sInputBaseName + ".modules" + m_sTransportTypeSuffix));
}

void cStreamer::Play() {}

void cStreamer::Stop() {}

}  // namespace Brenlow::Streamer
