#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer {

// The streamer's pause state: the stream state, the pause flags that carry from one play to the
// next, the resume signal of ResumeContent, the live-pause flag and the send thread's proof that
// it holds for it. One lock guards them all and one condition variable serves every wait on
// them; each single operation is one step under the lock, as each was one atomic access.
class cStreamer::cPauseState {
public:
  eStreamerStreamState get_State() const;
  // A host operation's store; returns the state before.
  eStreamerStreamState ExchangeState(eStreamerStreamState eState);
  // The send thread's store, none once its stop was requested or the state is STOPPED (a later
  // play may own it); true when the state changed.
  bool SetStateFromSendThread(eStreamerStreamState eState, const std::stop_token& stopToken);

  bool get_ExpectingPause() const;
  void set_ExpectingPause(bool bValue);
  bool get_SentPause() const;
  void set_SentPause(bool bValue);
  bool get_ExpectingResume() const;
  void set_ExpectingResume(bool bValue);
  bool get_CalculateSleepOnResumeFromDuration() const;
  void set_CalculateSleepOnResumeFromDuration(bool bValue);

  // The resume signal: it stays given until a wait consumes it or it is cleared.
  void SignalResume();
  void ClearResume();
  bool get_ResumeSignalled() const;
  // Waits for the resume signal and consumes it; false when the stop was requested first.
  bool WaitForResume(std::stop_token stopToken);

  bool get_ForcedPause() const;
  void set_ForcedPause(bool bValue);
  // The send thread's hold for a live pause: gives its proof of holding, then holds until the
  // flag clears or the stop is requested, giving the proof again whenever it finds the flag
  // still raised (a new pause may have been raised before it saw the last one end).
  void HoldWhileForcedPause(std::stop_token stopToken);
  // The proof of holding: a new live pause clears it before it raises the flag, and waits for
  // it (consuming it) up to a real-time limit; false on time-out or stop.
  void ClearHeld();
  bool WaitForHeld(std::chrono::milliseconds realTimeout, std::stop_token stopToken);

private:
  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  eStreamerStreamState m_eState = eStreamerStreamState_STOPPED;
  bool m_bExpectingPause = false;
  bool m_bSentPause = false;
  bool m_bExpectingResume = false;
  bool m_bCalculateSleepOnResumeFromDuration = false;
  bool m_bResumeSignalled = false;
  bool m_bForcedPause = false;
  bool m_bHeld = false;
};

}  // namespace Brenlow::Streamer
