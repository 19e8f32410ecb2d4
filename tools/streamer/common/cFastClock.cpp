/*
 * Keeps a simulated time that jumps from deadline to deadline instead of running. SleepFor,
 * SleepUntil and Await all end in sleepLocked, which records the participant's deadline, lets
 * moveOnLocked see whether the time can move, and waits until it is marked woken or stopped. The
 * participants' states are shared under one mutex, and methods ending in Locked need it held. A
 * change that may leave nobody busy must be followed by moveOnLocked, or the sleepers stay where
 * they are.
 */
#include "tools/streamer/common/cFastClock.h"

#include <algorithm>
#include <utility>

namespace Brenlow::Streamer::Tool {

namespace {

// The participant whose thread is the calling one, while it sleeps; no wake-up is sent to it.
thread_local const void* t_pSleeping = nullptr;

}  // namespace

cFastClock::cFastClock(tUtcTime dtStart) : m_dtNow(dtStart) {}

tUtcTime cFastClock::Now() { return Peek(); }

// Takes no lock; the acquire pairs with the release store in moveTimeToLocked.
tUtcTime cFastClock::Peek() const { return m_dtNow.load(std::memory_order_acquire); }

void cFastClock::moveTimeToLocked(tUtcTime dtTime) {
  // Writers hold the mutex, so a relaxed load is enough here. An earlier time is ignored, which
  // keeps the clock from running backwards when a late deadline is handled.
  if (dtTime > m_dtNow.load(std::memory_order_relaxed)) m_dtNow.store(dtTime, std::memory_order_release);
}

bool cFastClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  tLock lock(m_mutex);
  // The deadline is counted under the lock, so the time cannot move between reading it and falling
  // asleep.
  const tUtcTime dtDeadline = Peek() + duration;
  return sleepLocked(lock, participantOfThisThreadLocked(), dtDeadline, stopToken) != eWake::eStopped;
}

bool cFastClock::SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  tLock lock(m_mutex);
  // A deadline already reached returns before sleepLocked, so the participant's state and any
  // cycle-end mark stay as they are.
  if (dtDeadline <= Peek()) return true;
  return sleepLocked(lock, participantOfThisThreadLocked(), dtDeadline, stopToken) != eWake::eStopped;
}

cFastClock::tParticipant cFastClock::AddParticipant(bool bBusy) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = m_aParticipants.emplace_back();
  participant.state = bBusy ? eState::eBusy : eState::eWaiting;
  if (!bBusy) moveOnLocked();
  return static_cast<tParticipant>(m_aParticipants.size() - 1);
}

void cFastClock::RemoveParticipant(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  const bool bWasWaiting = participant.state == eState::eSleeping || participant.state == eState::eWaiting;
  participant.state = eState::eGone;
  // A participant already woken keeps its first reason. One still waiting gets eStalled, and
  // sleepLocked leaves its state at eGone when the thread comes back.
  if (bWasWaiting && !participant.bWoken) wakeLocked(participant, eWake::eStalled);
  if (m_nDefault == nParticipant) m_nDefault.reset();
  moveOnLocked();
}

void cFastClock::BindThisThread(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  const std::thread::id id = std::this_thread::get_id();
  // A thread has at most one binding: a new one replaces the old.
  std::erase_if(m_aBoundThreads, [&](const auto& bound) { return bound.first == id; });
  m_aBoundThreads.emplace_back(id, nParticipant);
}

void cFastClock::set_DefaultParticipant(std::optional<tParticipant> nParticipant) {
  std::scoped_lock lock(m_mutex);
  m_nDefault = nParticipant;
}

void cFastClock::SetWaiting(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  // A sleeping participant must keep its state, or moveOnLocked would no longer see its deadline.
  if (participant.state != eState::eBusy) return;
  participant.state = eState::eWaiting;
  moveOnLocked();
}

void cFastClock::SetBusy(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  // A participant inside Await is left alone: made busy without being woken, it would hold the
  // time while its thread still waits.
  if (participant.state == eState::eWaiting && !participant.bAwaiting) participant.state = eState::eBusy;
}

cFastClock::eWake cFastClock::Await(tParticipant nParticipant, std::optional<tUtcTime> dtDeadline, bool bEndOnStall,
                                     const std::stop_token& stopToken) {
  tLock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  // A Wake that came early is used up here, before the deadline is looked at. Several early ones
  // count as one, since only a flag is kept.
  if (participant.bWakePending) {
    participant.bWakePending = false;
    return eWake::eWoken;
  }
  if (dtDeadline && *dtDeadline <= Peek()) return eWake::eDeadline;
  participant.bAwaiting = true;
  participant.bEndOnStall = bEndOnStall;
  const eWake eResult = sleepLocked(lock, nParticipant, dtDeadline, stopToken);
  participant.bAwaiting = false;
  return eResult;
}

void cFastClock::Wake(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  // With no Await to end, or one already ending, the wake-up is kept for the next Await.
  if (!participant.bAwaiting || participant.bWoken) {
    participant.bWakePending = true;
    return;
  }
  // Busy from here, not from when the thread gets to run, so the time cannot move on in between.
  participant.state = eState::eBusy;
  wakeLocked(participant, eWake::eWoken);
}

void cFastClock::MarkNextSleepAsCycleEnd(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  participantLocked(nParticipant).bNextSleepEndsCycle = true;
}

void cFastClock::RunAtCycleEnd(tParticipant nParticipant, std::function<void()> job) {
  std::scoped_lock lock(m_mutex);
  // A job set earlier and not yet begun is replaced.
  participantLocked(nParticipant).cycleEndJob = std::move(job);
}

bool cFastClock::CancelCycleEndJob(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = participantLocked(nParticipant);
  if (!participant.cycleEndJob) return false;
  participant.cycleEndJob = nullptr;
  return true;
}

void cFastClock::RunFree() {
  std::scoped_lock lock(m_mutex);
  m_bFree = true;
  moveOnLocked();
}

cFastClock::tParticipant cFastClock::participantOfThisThreadLocked() {
  const std::thread::id id = std::this_thread::get_id();
  for (const auto& [boundId, nParticipant] : m_aBoundThreads)
    if (boundId == id) return nParticipant;
  if (m_nDefault) return *m_nDefault;
  // A thread the host does not know, such as a timer of the library: a participant for the
  // length of this sleep, in a slot another such sleep has left.
  for (size_t n = 0; n < m_aParticipants.size(); ++n) {
    cParticipant& participant = m_aParticipants[n];
    if (participant.state == eState::eGone && participant.bTemporary) {
      participant.state = eState::eBusy;
      // What an earlier user of the slot left behind must not end this sleep.
      participant.bWoken = false;
      participant.bWakePending = false;
      return static_cast<tParticipant>(n);
    }
  }
  m_aParticipants.emplace_back().bTemporary = true;
  return static_cast<tParticipant>(m_aParticipants.size() - 1);
}

void cFastClock::wakeLocked(cParticipant& participant, eWake eReason) {
  participant.bWoken = true;
  participant.eReason = eReason;
  // The calling thread sees bWoken itself when moveOnLocked returns to sleepLocked, so notifying
  // it would be wasted work.
  if (t_pSleeping != &participant) participant.cv.notify_one();
}

cFastClock::eWake cFastClock::sleepLocked(tLock& lock, tParticipant nParticipant, std::optional<tUtcTime> dtDeadline,
                                          const std::stop_token& stopToken) {
  cParticipant& participant = participantLocked(nParticipant);
  if (participant.state == eState::eGone && !participant.bTemporary) {
    // A participant that has left no longer holds the time: its sleeps pass at once.
    if (dtDeadline) moveTimeToLocked(*dtDeadline);
    return dtDeadline ? eWake::eDeadline : eWake::eStalled;
  }
  participant.state = dtDeadline ? eState::eSleeping : eState::eWaiting;
  participant.dtDeadline = dtDeadline.value_or(tUtcTime::max());
  participant.bWoken = false;
  participant.eReason = eWake::eDeadline;
  // The mark is spent on this sleep, whether it ends by deadline or by stop.
  participant.bInCycleEndSleep = std::exchange(participant.bNextSleepEndsCycle, false);
  // A sleeper that moves the time to its own deadline goes on without a wake-up.
  t_pSleeping = &participant;
  moveOnLocked();
  t_pSleeping = nullptr;
  // Most sleeps of a fast play move the time themselves: no wait, so no stop callback either.
  const bool bWoken = participant.bWoken || participant.cv.wait(lock, stopToken, [&] { return participant.bWoken; });
  // A temporary participant gives its slot free here; a removed one stays gone instead of becoming
  // busy again.
  if (participant.state != eState::eGone) participant.state = participant.bTemporary ? eState::eGone : eState::eBusy;
  participant.bWoken = false;
  const bool bCycleEnd = std::exchange(participant.bInCycleEndSleep, false);
  // A stopped sleep does not run the cycle-end job; it stays set, so CancelCycleEndJob can still
  // take it back.
  if (!bWoken) {
    // Stopped: it is at work again, and the time may have to move for the others.
    moveOnLocked();
    return eWake::eStopped;
  }
  const eWake eReason = participant.eReason;
  if (bCycleEnd && participant.cycleEndJob) {
    // At work meanwhile, so the time stands still until the job is done.
    std::function<void()> job = std::move(participant.cycleEndJob);
    // A moved-from std::function need not be empty. Cleared under the lock, it makes
    // CancelCycleEndJob return false once the job has begun.
    participant.cycleEndJob = nullptr;
    // The job runs without the mutex, since it would deadlock on its first locking call to this
    // clock.
    lock.unlock();
    job();
    lock.lock();
  }
  return eReason;
}

void cFastClock::moveOnLocked() {
  cParticipant* pEarliest = nullptr;
  for (cParticipant& participant : m_aParticipants) {
    // One busy participant is enough to hold the time, except after RunFree.
    if (participant.state == eState::eBusy && !m_bFree) return;
    if (participant.bWoken) continue;
    // The strict comparison lets the participant added first win a tie. With sleepers due at 40 ms
    // and 25 ms, the time jumps to 25 ms and only that one wakes; the other waits until nobody is
    // busy again.
    if (participant.state == eState::eSleeping && (!pEarliest || participant.dtDeadline < pEarliest->dtDeadline))
      pEarliest = &participant;
  }
  if (m_bFree) {
    // Every sleeper goes on at once; the time ends at the latest of their deadlines.
    for (cParticipant& participant : m_aParticipants) {
      if (participant.bWoken) continue;
      if (participant.state == eState::eSleeping) {
        moveTimeToLocked(participant.dtDeadline);
        wakeLocked(participant, eWake::eDeadline);
      } else if (participant.state == eState::eWaiting && participant.bAwaiting) {
        wakeLocked(participant, eWake::eStalled);
      }
    }
    return;
  }
  if (pEarliest) {
    moveTimeToLocked(pEarliest->dtDeadline);
    // Marked busy before its thread runs, so a further call of moveOnLocked cannot jump to the
    // next deadline first.
    pEarliest->state = eState::eBusy;
    wakeLocked(*pEarliest, eWake::eDeadline);
    return;
  }
  // Nobody at work and nobody asleep: only a command from outside the play can go on.
  for (cParticipant& participant : m_aParticipants)
    if (participant.bAwaiting && participant.bEndOnStall && !participant.bWoken && participant.state == eState::eWaiting) {
      // Each stalled Await that asked for it is woken, not just the first; those without
      // bEndOnStall wait on for a Wake or a stop.
      participant.state = eState::eBusy;
      wakeLocked(participant, eWake::eStalled);
    }
}

}  // namespace Brenlow::Streamer::Tool
