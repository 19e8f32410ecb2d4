#include <chrono>

#include "Streamer/core/cStreamer.h"
#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cSendLoop.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerAndModule.h"

namespace Brenlow::Streamer {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

// The slice in which the hiding pause looks again whether the send thread still works.
constexpr auto kHoldPollInterval = std::chrono::milliseconds(20);

}  // namespace

void cStreamer::Pause(bool hideInteractivity) {
  std::scoped_lock lock(m_mutexPlaybackController);
  pauseLocked(hideInteractivity);
}

void cStreamer::Pause(bool hideInteractivity, int32_t timeToPauseInMs) {
  std::scoped_lock lock(m_mutexPlaybackController);
  if (m_bHaveOutstandingPause) return;
  pauseLocked(hideInteractivity);

  auto pDone = std::make_shared<std::atomic<bool>>(false);
  WaitMethod waitMethod = [this](int32_t timeToWaitInMs, std::stop_token stopToken) {
    WaitAndResume(timeToWaitInMs, std::move(stopToken));
  };
  std::vector<std::jthread> aFinished;
  {
    std::scoped_lock threadsLock(m_mutexThreads);
    if (m_bThreadsStopped) return;
    for (auto it = m_aTimerThreads.begin(); it != m_aTimerThreads.end();) {
      if (it->pDone->load()) {
        aFinished.push_back(std::move(it->thread));
        it = m_aTimerThreads.erase(it);
      } else {
        ++it;
      }
    }
    m_aTimerThreads.push_back(
        {std::jthread([waitMethod, timeToPauseInMs, pDone](std::stop_token stopToken) {
           waitMethod(timeToPauseInMs, std::move(stopToken));
           pDone->store(true);
         }),
         pDone});
  }
  // aFinished joins here, outside the lock; those threads have already returned.
}

void cStreamer::ArmLivePause(bool hideInteractivity) {
  std::scoped_lock lock(m_mutexPlaybackController);
  if (currentProduction()) throw cInvalidOperationError("A live pause is armed before a play, not during one!");
  if (m_bHaveOutstandingPause) throw cInvalidOperationError("A live pause is in force already!");
  // The flags a live pause of that kind leaves once its thread holds; the thread holds at its
  // first cycle since it tests the flag before anything else.
  m_bHavePauseWithoutHide = !hideInteractivity;
  m_pPauseState->set_ForcedPause(true);
  m_bHaveOutstandingPause = true;
}

void cStreamer::ArmResume() {
  std::scoped_lock lock(m_mutexPlaybackController);
  if (currentProduction()) throw cInvalidOperationError("A resume is armed before a play, not during one!");
  // What the end of a pause leaves behind it, so that the resume module is the one expected.
  m_pPauseState->set_ExpectingResume(true);
}

void cStreamer::pauseLocked(bool hideInteractivity) {
  if (m_bHaveOutstandingPause) return;
  if (hideInteractivity) {
    Pause();
  } else {
    m_bHavePauseWithoutHide = true;
    m_pPauseState->set_ForcedPause(true);
  }
  m_bHaveOutstandingPause = true;
}

void cStreamer::Pause() {
  // With no send thread at work nothing would ever hold at the top of the loop.
  if (!sendThreadAtWork()) throw cInvalidOperationError("No content playing!");
  const auto pPlay = currentPlay();
  if (!pPlay) throw cInvalidOperationError("No content playing!");
  const std::stop_token stopToken = pPlay->get_StopToken();
  std::vector<uint8_t> aPacketBuffer(static_cast<size_t>(std::max(0, m_nTransportPacketSize.load())), 0);

  m_pPauseState->ClearHeld();
  m_pPauseState->set_ForcedPause(true);
  // An observer pausing from the send thread's own event: that thread works on no module while
  // it is in the event, and would only hold at its next cycle.
  bool bHeld = onCurrentSendThread();
  const auto deadline = std::chrono::steady_clock::now() + smk_hidingPauseWaitLimit;
  while (!bHeld) {
    bHeld = m_pPauseState->WaitForHeld(kHoldPollInterval, stopToken);
    if (bHeld) break;
    if (stopToken.stop_requested() || !sendThreadAtWork()) {
      m_pPauseState->set_ForcedPause(false);
      throw cInvalidOperationError("No content playing!");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      m_pPauseState->set_ForcedPause(false);
      throw cInvalidOperationError("The send thread did not hold for the live pause!");
    }
  }

  const auto pProduction = currentProduction();
  int64_t nDataModule = 0;
  {
    std::scoped_lock lock(m_mutexDataFile);
    auto pFile = pPlay->dataFileLocked();
    const auto nModuleSize = static_cast<int64_t>(m_aStaticModule.size());
    // Before the first module there is nothing to repeat; the thread is held all the same.
    if (!pFile || nModuleSize == 0 || pFile->Position() < nModuleSize) return;
    try {
      pFile->Seek(-nModuleSize);
      nDataModule = pFile->Position() / nModuleSize;
      pFile->Read(m_aStaticModule);
      cTriggerAndModule pTrigAndModule(m_aStaticModule, m_nTransportPacketSize.load(), m_nTransportHeaderSize.load());
      pTrigAndModule.set_TriggerType(eTriggerType_PAUSE_PRODUCTION);
      log(eLevel::eStreamerLogLevel_INFO, "sending LIVE PAUSE trigger");
      platformSendModule(m_aStaticModule, aPacketBuffer);
    } catch (...) {
      // A pause whose trigger did not go out never began: no resume would ever release the thread.
      m_pPauseState->set_ForcedPause(false);
      throw;
    }
  }
  // The send thread is held, so the module stays as sent while the observer looks at it.
  notifyModuleOnAir(pProduction ? pProduction->get_PlaytimeId() : -1, eModuleKind_LIVE_PAUSE, nDataModule,
                    m_aStaticModule, false, tUtcTime{});
}

void cStreamer::Resume() {
  std::scoped_lock lock(m_mutexPlaybackController);
  resumeLocked();
}

void cStreamer::resumeLocked() {
  if (!m_bHaveOutstandingPause) return;
  // The pause ends even when the resume module fails, so the send thread is never held for good.
  struct cEndPause {
    cStreamer& streamer;
    ~cEndPause() {
      streamer.m_pPauseState->set_ForcedPause(false);
      streamer.m_bHaveOutstandingPause = false;
    }
  } endPause{*this};

  if (m_bHavePauseWithoutHide) {
    m_bHavePauseWithoutHide = false;
    return;
  }
  auto pProduction = currentProduction();
  auto pPlay = currentPlay();
  std::span<uint8_t> aSent;
  int64_t nDataModule = 0;
  {
    std::scoped_lock lock(m_mutexDataFile);
    auto pFile = pPlay ? pPlay->dataFileLocked() : nullptr;
    if (!pFile || !pProduction) return;
    std::vector<uint8_t> aPacketBuffer(static_cast<size_t>(std::max(0, m_nTransportPacketSize.load())), 0);
    const size_t nSize =
        std::min(m_aStaticModule.size(), static_cast<size_t>(std::max(0, pProduction->get_StaticDataSize())));
    if (nSize > 0) nDataModule = pFile->Position() / static_cast<int64_t>(nSize);
    aSent = std::span<uint8_t>(m_aStaticModule).first(nSize);
    pFile->Read(aSent);
    cTriggerAndModule pTrigAndModule(m_aStaticModule, m_nTransportPacketSize.load(), m_nTransportHeaderSize.load());
    pTrigAndModule.set_TriggerType(eTriggerType_RESUME_PRODUCTION);
    log(eLevel::eStreamerLogLevel_INFO, "sending LIVE RESUME trigger");
    platformSendModule(m_aStaticModule, aPacketBuffer);
  }
  // Before the pause ends, so the event comes before the send thread goes on.
  notifyModuleOnAir(pProduction->get_PlaytimeId(), eModuleKind_LIVE_RESUME, nDataModule, m_aStaticModule, false,
                    tUtcTime{});
}

void cStreamer::WaitAndResume(int32_t timeToWaitInMs, std::stop_token stopToken) {
  // A negative time resumes at once.
  if (timeToWaitInMs > 0 && !get_Clock()->SleepFor(std::chrono::milliseconds(timeToWaitInMs), stopToken)) return;
  if (stopToken.stop_requested()) return;
  try {
    std::scoped_lock lock(m_mutexPlaybackController);
    resumeLocked();
  } catch (const std::exception& error) {
    try {
      log(eLevel::eStreamerLogLevel_FAILURE, "Timed resume failed with {0}: {1}", errorKindName(error), error.what());
    } catch (...) {
    }
  } catch (...) {
    log(eLevel::eStreamerLogLevel_FAILURE, "Timed resume failed with {0}: {1}", "unknown exception",
        "not a std::exception");
  }
}

}  // namespace Brenlow::Streamer
