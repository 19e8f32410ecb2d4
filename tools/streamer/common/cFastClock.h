#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// A clock for rendering as fast as the machine can. Its time moves only when no thread of the
// play is at work: each thread that takes part is a participant, busy, sleeping on the clock
// or waiting for something else (a resume, a live pause, a command). Once none is busy the time
// jumps to the earliest sleeper's deadline and wakes that one thread, so a play keeps the
// schedule it keeps in real time and every thread acts at the stream time it would act at.
// A participant that sleeps alone moves the time itself, without a hand-over between threads.
//
// Sleeps of threads bound to no participant count for the default participant (the library's
// send thread, whose thread the host never sees start); without one, such a sleep is a
// participant of its own while it lasts. Safe from any thread.
class cFastClock final : public cClock {
public:
  using tParticipant = int32_t;
  enum class eWake { eDeadline, eWoken, eStalled, eStopped };

  explicit cFastClock(tUtcTime dtStart);

  tUtcTime Now() override;
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override;
  bool SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) override;

  // A new participant, busy or waiting. Among sleepers due at the same instant the one added
  // first wakes first.
  tParticipant AddParticipant(bool bBusy);
  // Its sleeps and waits no longer hold the time; a sleeper of it is woken.
  void RemoveParticipant(tParticipant nParticipant);
  // The calling thread's sleeps are the participant's from now on.
  void BindThisThread(tParticipant nParticipant);
  void set_DefaultParticipant(std::optional<tParticipant> nParticipant);

  // A busy participant starts to wait for something the clock does not see.
  void SetWaiting(tParticipant nParticipant);
  // A waiting participant is at work again; a sleeping one is left to its deadline.
  void SetBusy(tParticipant nParticipant);

  // For a thread that waits for its own work: sleeps until dtDeadline (none: for good) or until
  // Wake, counted as the participant. With bEndOnStall, eStalled when nothing could ever move
  // the time again: no participant busy and none sleeping. A Wake before the call is not lost.
  eWake Await(tParticipant nParticipant, std::optional<tUtcTime> dtDeadline, bool bEndOnStall,
              const std::stop_token& stopToken);
  // Makes the participant busy at once and ends its Await.
  void Wake(tParticipant nParticipant);

  // The participant's next sleep ends a cycle of its work: the place where something may be
  // done between two cycles (the send thread's sleep to its next module's due instant).
  void MarkNextSleepAsCycleEnd(tParticipant nParticipant);
  // Runs the job on the participant's own thread when it wakes from its next cycle-end sleep,
  // before that sleep returns; one job at a time. CancelCycleEndJob takes it back unless it
  // has begun; true when it took it.
  void RunAtCycleEnd(tParticipant nParticipant, std::function<void()> job);
  bool CancelCycleEndJob(tParticipant nParticipant);

  // From now on every sleep moves the time on at once: the play is over and only its ending
  // remains, which must not wait for threads that no longer take part.
  void RunFree();

  // The time, without a participant's view.
  tUtcTime Peek() const;

private:
  enum class eState { eBusy, eWaiting, eSleeping, eGone };
  // Each has its own condition, so a wake-up reaches the one thread it is for.
  struct cParticipant {
    std::condition_variable_any cv;
    eState state = eState::eBusy;
    tUtcTime dtDeadline{};
    bool bWoken = false;     // the time reached its deadline, or Wake came
    bool bWakePending = false;
    bool bAwaiting = false;  // in Await
    bool bEndOnStall = false;
    bool bTemporary = false;  // a sleep of a thread bound to no participant
    bool bNextSleepEndsCycle = false;
    bool bInCycleEndSleep = false;
    std::function<void()> cycleEndJob;
    eWake eReason = eWake::eDeadline;
  };
  using tLock = std::unique_lock<std::mutex>;

  tParticipant participantOfThisThreadLocked();
  eWake sleepLocked(tLock& lock, tParticipant nParticipant, std::optional<tUtcTime> dtDeadline,
                    const std::stop_token& stopToken);
  // Moves the time when no participant is busy, and tells a waiting Await of a stall.
  void moveOnLocked();
  // Marks it woken for that reason and tells its thread, unless that is the calling thread.
  void wakeLocked(cParticipant& participant, eWake eReason);
  cParticipant& participantLocked(tParticipant nParticipant) { return m_aParticipants.at(static_cast<size_t>(nParticipant)); }

  // Moves only forward, under m_mutex; read without it, since every packet of a fast play asks.
  void moveTimeToLocked(tUtcTime dtTime);

  mutable std::mutex m_mutex;
  std::atomic<tUtcTime> m_dtNow;
  std::deque<cParticipant> m_aParticipants;  // a deque: a participant never moves
  std::vector<std::pair<std::thread::id, tParticipant>> m_aBoundThreads;
  std::optional<tParticipant> m_nDefault;
  bool m_bFree = false;
};

}  // namespace Brenlow::Streamer::Tool
