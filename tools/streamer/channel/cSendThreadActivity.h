#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Tool {

// The pause and live-pause calls of a play, made so that a fast clock knows when the send thread
// waits for one of them: the events say when it starts to wait for a resume or holds for a live
// pause, and the calls say when it goes on. A resume or a live resume can come before the thread
// reaches its wait; the thread then goes through without waiting, which is kept in step here
// under one lock with the calls. Without a fast clock the calls are made as they are. Safe from
// any thread; the hiding live pause and the live resume that follows it are made on the helper
// participant's thread, since they wait for the send thread.
class cSendThreadActivity {
public:
  cSendThreadActivity(cStreamer& streamer, int32_t nPlaytimeId, cFastClock* pClock, cFastClock::tParticipant nSendThread,
                      cFastClock::tParticipant nHelper);

  void PauseContent();
  void ResumeContent();
  void LivePause(bool bHideInteractivity);
  void LiveResume();
  // With a fast clock: the hiding live pause, made on the send thread itself as it ends its cycle,
  // which is where the thread holds for one made in real time; done() follows on that thread
  // with the pause's failure, if any. A call from another thread would wait for the hold without
  // the clock telling when the pause has begun, and the thread could pass its hold meanwhile.
  void LivePauseAtCycleEnd(std::function<void(std::exception_ptr)> done);
  // Takes back such a pause that has not begun; true when it did.
  bool CancelLivePauseAtCycleEnd();
  bool get_HasFastClock() const noexcept { return m_pClock != nullptr; }

  // From the send thread's events.
  void OnWaitingForResume();
  void OnHeldForLivePause();
  void OnModuleOnAir(const cModuleOnAir& module);
  void OnPlayEnded();

private:
  enum class eWait { eNone, eForResume, eForLiveResume };
  using tLock = std::unique_lock<std::mutex>;
  void goesOnLocked(eWait eFrom);

  cStreamer& m_streamer;
  const int32_t m_nPlaytimeId;
  cFastClock* const m_pClock;
  const cFastClock::tParticipant m_nSendThread;
  const cFastClock::tParticipant m_nHelper;

  std::mutex m_mutex;
  eWait m_eWait = eWait::eNone;       // what the send thread waits for, as its events said
  bool m_bResumeGiven = false;        // a resume the send thread has not waited for yet
  bool m_bLivePause = false;          // a live pause is asked for or in force
  bool m_bHelperWaitsForHold = false;
  bool m_bEnded = false;
};

}  // namespace Brenlow::Streamer::Tool
