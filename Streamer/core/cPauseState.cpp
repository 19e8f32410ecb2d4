/*
 * Holds the pause and resume flags and the play state behind one mutex, with one condition
 * variable for all waits. Two handshakes run through it: SignalResume releases WaitForResume, and
 * HoldWhileForcedPause reports that it is holding so that WaitForHeld can return. Each call locks
 * separately, so a sequence of calls is not atomic as a whole.
 */
#include "Streamer/core/cPauseState.h"

namespace Brenlow::Streamer {

using eState = cStreamer::eStreamerStreamState;

eState cStreamer::cPauseState::get_State() const {
  std::scoped_lock lock(m_mutex);
  return m_eState;
}

eState cStreamer::cPauseState::ExchangeState(eState eNew) {
  std::scoped_lock lock(m_mutex);
  return std::exchange(m_eState, eNew);
}

// The check and the change share one lock, so a late transition cannot overwrite STOPPED. True
// means the state really changed; setting the current state again gives false.
bool cStreamer::cPauseState::SetStateFromSendThread(eState eNew, const std::stop_token& stopToken) {
  std::scoped_lock lock(m_mutex);
  if (stopToken.stop_requested() || m_eState == eStreamerStreamState_STOPPED) return false;
  return std::exchange(m_eState, eNew) != eNew;
}

bool cStreamer::cPauseState::get_ExpectingPause() const {
  std::scoped_lock lock(m_mutex);
  return m_bExpectingPause;
}

void cStreamer::cPauseState::set_ExpectingPause(bool bValue) {
  std::scoped_lock lock(m_mutex);
  m_bExpectingPause = bValue;
}

bool cStreamer::cPauseState::get_SentPause() const {
  std::scoped_lock lock(m_mutex);
  return m_bSentPause;
}

void cStreamer::cPauseState::set_SentPause(bool bValue) {
  std::scoped_lock lock(m_mutex);
  m_bSentPause = bValue;
}

bool cStreamer::cPauseState::get_ExpectingResume() const {
  std::scoped_lock lock(m_mutex);
  return m_bExpectingResume;
}

void cStreamer::cPauseState::set_ExpectingResume(bool bValue) {
  std::scoped_lock lock(m_mutex);
  m_bExpectingResume = bValue;
}

bool cStreamer::cPauseState::get_CalculateSleepOnResumeFromDuration() const {
  std::scoped_lock lock(m_mutex);
  return m_bCalculateSleepOnResumeFromDuration;
}

void cStreamer::cPauseState::set_CalculateSleepOnResumeFromDuration(bool bValue) {
  std::scoped_lock lock(m_mutex);
  m_bCalculateSleepOnResumeFromDuration = bValue;
}

void cStreamer::cPauseState::SignalResume() {
  {
    std::scoped_lock lock(m_mutex);
    // The signal is stored, so one given before the wait starts is not lost; several before a wait
    // count as one.
    m_bResumeSignalled = true;
  }
  m_cv.notify_all();
}

void cStreamer::cPauseState::ClearResume() {
  std::scoped_lock lock(m_mutex);
  m_bResumeSignalled = false;
}

bool cStreamer::cPauseState::get_ResumeSignalled() const {
  std::scoped_lock lock(m_mutex);
  return m_bResumeSignalled;
}

bool cStreamer::cPauseState::WaitForResume(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  // A stop ends the wait, but a resume already signalled still wins and returns true.
  if (!m_cv.wait(lock, stopToken, [this] { return m_bResumeSignalled; })) return false;
  // Consumed here, so the next wait needs a new signal.
  m_bResumeSignalled = false;
  return true;
}

bool cStreamer::cPauseState::get_ForcedPause() const {
  std::scoped_lock lock(m_mutex);
  return m_bForcedPause;
}

void cStreamer::cPauseState::set_ForcedPause(bool bValue) {
  {
    std::scoped_lock lock(m_mutex);
    m_bForcedPause = bValue;
  }
  // Waiters of different kinds share the variable, so all are woken and each tests its own
  // condition.
  m_cv.notify_all();
}

void cStreamer::cPauseState::HoldWhileForcedPause(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  // The predicate also announces the hold. It does so under the lock and before sleeping, so
  // WaitForHeld cannot see the flag early. If the flag is consumed while the pause lasts, a later
  // wake sets it again; ClearHeld discards such a leftover.
  m_cv.wait(lock, stopToken, [this] {
    if (!m_bForcedPause) return true;
    if (!m_bHeld) {
      m_bHeld = true;
      m_cv.notify_all();
    }
    return false;
  });
}

void cStreamer::cPauseState::ClearHeld() {
  std::scoped_lock lock(m_mutex);
  m_bHeld = false;
}

bool cStreamer::cPauseState::WaitForHeld(std::chrono::milliseconds realTimeout, std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  // False means the timeout or a stop came with no hold reported.
  if (!m_cv.wait_for(lock, stopToken, realTimeout, [this] { return m_bHeld; })) return false;
  m_bHeld = false;
  return true;
}

}  // namespace Brenlow::Streamer
