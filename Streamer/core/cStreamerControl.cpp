#include <chrono>
#include <utility>

#include "Streamer/core/cStreamer.h"

#include "Streamer/core/cProductionConfig.h"
#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cSendLoop.h"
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

void cStreamer::PlayContentFrom(int32_t nPlaytimeId, bool bStartPaused, int64_t nFirstDataModule,
                                std::optional<tUtcTime> dtFirstDue) {
  if (nFirstDataModule < 0)
    throw cArgumentError(formatMessage("The first data module {0} is negative!", nFirstDataModule));
  if (auto pCurrent = currentProduction())
    throw cArgumentError(formatMessage("Attempted to play playtime {0} when playtime {1} was already playing!",
                                       nPlaytimeId, pCurrent->get_PlaytimeId()));
  auto found = m_pProductionInfos.TryGet(nPlaytimeId);
  if (!found || !(*found)->get_Cued())
    throw cArgumentError(formatMessage("Playtime {0} not cued!", nPlaytimeId));

  {
    std::scoped_lock lock(m_mutexSettings);
    m_pProductionInfo = *found;
  }
  log(eLevel::eStreamerLogLevel_INFO, "Playing playtime ID {0}...", nPlaytimeId);
  if (bStartPaused)
    PauseContent(nPlaytimeId);
  else
    setStreamState(eStreamerStreamState_RUNNING, nPlaytimeId);

  auto pPlay = std::make_shared<cSendLoop>(*this, *found, nFirstDataModule, dtFirstDue);
  std::scoped_lock lock(m_mutexThreads);
  if (m_bThreadsStopped) throw cInvalidOperationError("The streamer is being destroyed!");
  reapEndedSendThreads();
  // Room first: once the thread runs, nothing may fail before the streamer holds it.
  m_aSendThreads.reserve(m_aSendThreads.size() + 1);
  m_aSendThreads.push_back({pPlay, std::jthread([pPlay] { pPlay->Run(); })});
  m_pCurrentPlay = std::move(pPlay);
}

void cStreamer::StopContent(int32_t nPlaytimeId) {
  auto pCurrent = checkedCurrentProduction(nPlaytimeId, "Attempted to stop playtime {0} when playtime {1} was active!");
  log(eLevel::eStreamerLogLevel_INFO, "Stopping playtime ID {0}...", nPlaytimeId);
  setStreamState(eStreamerStreamState_STOPPED, nPlaytimeId);

  std::shared_ptr<cSendLoop> pPlay;
  {
    std::scoped_lock lock(m_mutexThreads);
    pPlay = std::exchange(m_pCurrentPlay, nullptr);
  }
  if (pPlay) {
    pPlay->RequestStop();
    // An observer stopping the play from its own send thread cannot wait for that thread. A
    // thread that has not ended in time keeps its play and is joined once it has.
    if (t_pSendLoop != pPlay.get()) {
      if (pPlay->WaitForEnd(kStopWaitLimit)) {
        std::scoped_lock lock(m_mutexThreads);
        reapEndedSendThreads();
      } else {
        pPlay->Abandon();
      }
    }
  }

  if (get_DeleteExpiredProdFlag()) cFileCleaner().Delete(pCurrent->get_Directory());
  {
    std::scoped_lock lock(m_mutexSettings);
    m_pProductionInfo.reset();
  }
  m_nSkipTimeMs.store(0);
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} stopped.", nPlaytimeId);
}

void cStreamer::PrepareToPause(int32_t /*nPlaytimeId*/) { m_pPauseState->set_ExpectingPause(true); }

void cStreamer::PauseContent(int32_t nPlaytimeId) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to pause playtime {0} when playtime {1} was active!");
  const tUtcTime dtNow = get_Clock()->Now();
  m_dtLastPauseTime.store(dtNow);
  log(eLevel::eStreamerLogLevel_DETAIL, "Pausing at {0}...", cTimeOfDay{dtNow});
  if (millisecondsBetween(m_dtLastResumeTime.load(), dtNow) < 10'000.0)
    log(eLevel::eStreamerLogLevel_WARNING, "WARNING: We do not officially support segments less than 10 seconds long.");
  if (m_pPauseState->get_State() == eStreamerStreamState_PAUSED)
    log(eLevel::eStreamerLogLevel_WARNING, "WARNING: Pausing when streamer was already paused!");
  m_pPauseState->ClearResume();
  setStreamState(eStreamerStreamState_PAUSED, nPlaytimeId);
}

void cStreamer::ResumeContent(int32_t nPlaytimeId) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to resume playtime {0} when playtime {1} was active!");
  m_dtLastResumeTime.store(get_Clock()->Now());
  const eStreamerStreamState eState = m_pPauseState->get_State();
  if (eState != eStreamerStreamState_PAUSED)
    log(eLevel::eStreamerLogLevel_WARNING, "Warning: Resuming playtime that was not in paused state.  (State = {0})",
        streamStateText(eState));
  m_pPauseState->SignalResume();
}

void cStreamer::Skip(int32_t nPlaytimeId, int32_t nSkipTimeInMs) {
  log(eLevel::eStreamerLogLevel_INFO, "Skip request:  Playtime ID: {0}; Skip Time (ms): {1}", nPlaytimeId,
      nSkipTimeInMs);
  // Requests add up: 5000 followed by -2000 leaves 3000. The playtime ID goes only into the log.
  m_nSkipTimeMs.fetch_add(nSkipTimeInMs);
}

// Answers from the send thread, not from m_eStreamState as IsPaused does.
bool cStreamer::get_IsPlaying() { return sendThreadAtWork(); }

bool cStreamer::IsPaused() { return m_pPauseState->get_State() == eStreamerStreamState_PAUSED; }

void cStreamer::SendLiveData(int32_t nPlaytimeId, const std::string& sInputDir, const std::string& sInputBaseName) {
  checkedCurrentProduction(nPlaytimeId, "Attempted to send live data for playtime {0} when playtime {1} was active!");
  m_qDynamicDataItems.Enqueue(
      cDynamicDataFiles(cProductionConfig::ConfigFileName(sInputDir, sInputBaseName, m_sTransportTypeSuffix),
                        cProductionConfig::DataFileName(sInputDir, sInputBaseName, m_sTransportTypeSuffix)));
}

void cStreamer::Play() {}

void cStreamer::Stop() {}

}  // namespace Brenlow::Streamer
