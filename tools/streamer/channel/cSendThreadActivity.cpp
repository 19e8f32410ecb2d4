#include "tools/streamer/channel/cSendThreadActivity.h"

namespace Brenlow::Streamer::Tool {

cSendThreadActivity::cSendThreadActivity(cStreamer& streamer, int32_t nPlaytimeId, cFastClock* pClock,
                                         cFastClock::tParticipant nSendThread, cFastClock::tParticipant nHelper)
    : m_streamer(streamer), m_nPlaytimeId(nPlaytimeId), m_pClock(pClock), m_nSendThread(nSendThread), m_nHelper(nHelper) {}

void cSendThreadActivity::goesOnLocked(eWait eFrom) {
  if (m_eWait != eFrom) return;
  m_eWait = eWait::eNone;
  if (m_pClock && !m_bEnded) m_pClock->SetBusy(m_nSendThread);
}

void cSendThreadActivity::PauseContent() {
  std::scoped_lock lock(m_mutex);
  m_streamer.PauseContent(m_nPlaytimeId);
  m_bResumeGiven = false;  // the pause takes back a resume that was not waited for
}

void cSendThreadActivity::ResumeContent() {
  std::scoped_lock lock(m_mutex);
  m_streamer.ResumeContent(m_nPlaytimeId);
  if (m_eWait == eWait::eForResume)
    goesOnLocked(eWait::eForResume);
  else
    m_bResumeGiven = true;
}

void cSendThreadActivity::LivePause(bool bHideInteractivity) {
  {
    std::scoped_lock lock(m_mutex);
    m_bLivePause = true;
    if (bHideInteractivity && m_pClock) {
      // It waits for the send thread to hold, which takes the clock to the thread's next cycle.
      m_bHelperWaitsForHold = true;
      m_pClock->SetWaiting(m_nHelper);
    }
  }
  try {
    m_streamer.Pause(bHideInteractivity);
  } catch (...) {
    // A pause that failed released the thread, if it held.
    std::scoped_lock lock(m_mutex);
    m_bLivePause = false;
    if (m_bHelperWaitsForHold) {
      m_bHelperWaitsForHold = false;
      m_pClock->SetBusy(m_nHelper);
    }
    goesOnLocked(eWait::eForLiveResume);
    throw;
  }
  std::scoped_lock lock(m_mutex);
  if (m_bHelperWaitsForHold) {
    m_bHelperWaitsForHold = false;
    m_pClock->SetBusy(m_nHelper);
  }
}

void cSendThreadActivity::LiveResume() {
  // The resume module goes out while the thread still holds; the lock is not held meanwhile,
  // since the module's own events come on this thread. The caller is busy until the end, so the
  // clock cannot move between the thread's release and its record here.
  m_streamer.Resume();
  std::scoped_lock lock(m_mutex);
  m_bLivePause = false;
  goesOnLocked(eWait::eForLiveResume);
}

void cSendThreadActivity::LivePauseAtCycleEnd(std::function<void(std::exception_ptr)> done) {
  {
    std::scoped_lock lock(m_mutex);
    m_bLivePause = true;
  }
  m_pClock->RunAtCycleEnd(m_nSendThread, [this, done = std::move(done)] {
    std::exception_ptr error;
    try {
      m_streamer.Pause(true);
    } catch (...) {
      error = std::current_exception();
      std::scoped_lock lock(m_mutex);
      m_bLivePause = false;
    }
    done(error);
  });
}

bool cSendThreadActivity::CancelLivePauseAtCycleEnd() {
  if (!m_pClock || !m_pClock->CancelCycleEndJob(m_nSendThread)) return false;
  std::scoped_lock lock(m_mutex);
  m_bLivePause = false;
  return true;
}

void cSendThreadActivity::OnModuleOnAir(const cModuleOnAir& module) {
  // After a module of its own the send thread's next sleep is the one to its next due instant;
  // after a generated pause it waits for the resume and goes on in the same cycle.
  if (m_pClock && (module.eKind == eModuleKind_DATA || module.eKind == eModuleKind_FREEZE_CLOCK ||
                   module.eKind == eModuleKind_LIVE_DATA))
    m_pClock->MarkNextSleepAsCycleEnd(m_nSendThread);
}

void cSendThreadActivity::OnWaitingForResume() {
  std::scoped_lock lock(m_mutex);
  if (m_bResumeGiven) {
    m_bResumeGiven = false;  // it goes straight through
    return;
  }
  m_eWait = eWait::eForResume;
  if (m_pClock) m_pClock->SetWaiting(m_nSendThread);
}

void cSendThreadActivity::OnHeldForLivePause() {
  std::scoped_lock lock(m_mutex);
  // The helper goes on before the thread counts as waiting, so the clock cannot move in between.
  if (m_bHelperWaitsForHold) {
    m_bHelperWaitsForHold = false;
    m_pClock->SetBusy(m_nHelper);
  }
  if (!m_bLivePause) return;  // released already: it goes straight through
  m_eWait = eWait::eForLiveResume;
  if (m_pClock) m_pClock->SetWaiting(m_nSendThread);
}

void cSendThreadActivity::OnPlayEnded() {
  std::scoped_lock lock(m_mutex);
  m_bEnded = true;
  m_eWait = eWait::eNone;
  if (m_pClock) m_pClock->RemoveParticipant(m_nSendThread);
}

}  // namespace Brenlow::Streamer::Tool
