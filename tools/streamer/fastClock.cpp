#include "tools/streamer/fastClock.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool {

cFastClock::cFastClock(tUtcTime dtStart) : m_dtNow(dtStart) {}

tUtcTime cFastClock::Now() { return Peek(); }

tUtcTime cFastClock::Peek() const {
  std::scoped_lock lock(m_mutex);
  return m_dtNow;
}

bool cFastClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  tLock lock(m_mutex);
  const tUtcTime dtDeadline = m_dtNow + duration;
  return sleepLocked(lock, participantOfThisThreadLocked(), dtDeadline, stopToken) != eWake::eStopped;
}

bool cFastClock::SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  tLock lock(m_mutex);
  if (dtDeadline <= m_dtNow) return true;
  return sleepLocked(lock, participantOfThisThreadLocked(), dtDeadline, stopToken) != eWake::eStopped;
}

cFastClock::tParticipant cFastClock::AddParticipant(bool bBusy) {
  std::scoped_lock lock(m_mutex);
  cParticipant participant;
  participant.state = bBusy ? eState::eBusy : eState::eWaiting;
  m_aParticipants.push_back(participant);
  const auto nParticipant = static_cast<tParticipant>(m_aParticipants.size() - 1);
  if (!bBusy) moveOnLocked();
  return nParticipant;
}

void cFastClock::RemoveParticipant(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = m_aParticipants.at(static_cast<size_t>(nParticipant));
  participant.state = eState::eGone;
  participant.bWoken = true;
  if (m_nDefault == nParticipant) m_nDefault.reset();
  m_cv.notify_all();
  moveOnLocked();
}

void cFastClock::BindThisThread(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  const std::thread::id id = std::this_thread::get_id();
  // The lookup takes the first match, so an older binding of this thread id would hide the new
  // one.
  std::erase_if(m_aBoundThreads, [&](const auto& bound) { return bound.first == id; });
  m_aBoundThreads.emplace_back(id, nParticipant);
}

void cFastClock::set_DefaultParticipant(std::optional<tParticipant> nParticipant) {
  std::scoped_lock lock(m_mutex);
  m_nDefault = nParticipant;
}

void cFastClock::SetWaiting(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = m_aParticipants.at(static_cast<size_t>(nParticipant));
  if (participant.state != eState::eBusy) return;
  participant.state = eState::eWaiting;
  moveOnLocked();
}

void cFastClock::SetBusy(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = m_aParticipants.at(static_cast<size_t>(nParticipant));
  if (participant.state == eState::eWaiting && !participant.bAwaiting) participant.state = eState::eBusy;
}

cFastClock::eWake cFastClock::Await(tParticipant nParticipant, std::optional<tUtcTime> dtDeadline, bool bEndOnStall,
                                     const std::stop_token& stopToken) {
  tLock lock(m_mutex);
  cParticipant& participant = m_aParticipants.at(static_cast<size_t>(nParticipant));
  if (participant.bWakePending) {
    participant.bWakePending = false;
    return eWake::eWoken;
  }
  if (dtDeadline && *dtDeadline <= m_dtNow) return eWake::eDeadline;
  participant.bAwaiting = true;
  participant.bEndOnStall = bEndOnStall;
  const eWake eResult = sleepLocked(lock, nParticipant, dtDeadline, stopToken);
  m_aParticipants[static_cast<size_t>(nParticipant)].bAwaiting = false;
  return eResult;
}

void cFastClock::Wake(tParticipant nParticipant) {
  std::scoped_lock lock(m_mutex);
  cParticipant& participant = m_aParticipants.at(static_cast<size_t>(nParticipant));
  if (!participant.bAwaiting || participant.bWoken) {
    participant.bWakePending = true;
    return;
  }
  participant.state = eState::eBusy;
  participant.bWoken = true;
  participant.eReason = eWake::eWoken;
  m_cv.notify_all();
}

// From here on a busy participant no longer holds the time, and those asleep are released at once.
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
  for (size_t n = 0; n < m_aParticipants.size(); ++n)
    if (m_aParticipants[n].state == eState::eGone && m_aParticipants[n].bTemporary) {
      m_aParticipants[n] = cParticipant{};
      m_aParticipants[n].bTemporary = true;
      return static_cast<tParticipant>(n);
    }
  cParticipant participant;
  participant.bTemporary = true;
  m_aParticipants.push_back(participant);
  return static_cast<tParticipant>(m_aParticipants.size() - 1);
}

cFastClock::eWake cFastClock::sleepLocked(tLock& lock, tParticipant nParticipant, std::optional<tUtcTime> dtDeadline,
                                          const std::stop_token& stopToken) {
  const auto index = static_cast<size_t>(nParticipant);
  {
    cParticipant& participant = m_aParticipants.at(index);
    if (participant.state == eState::eGone && !participant.bTemporary) {
      // A participant that has left no longer holds the time: its sleeps pass at once.
      if (dtDeadline) m_dtNow = std::max(m_dtNow, *dtDeadline);
      return dtDeadline ? eWake::eDeadline : eWake::eStalled;
    }
    participant.state = dtDeadline ? eState::eSleeping : eState::eWaiting;
    participant.dtDeadline = dtDeadline.value_or(tUtcTime::max());
    participant.bWoken = false;
    participant.eReason = eWake::eDeadline;
  }
  moveOnLocked();
  const bool bWoken = m_cv.wait(lock, stopToken, [&] { return m_aParticipants[index].bWoken; });
  cParticipant& participant = m_aParticipants[index];
  if (participant.state != eState::eGone) participant.state = participant.bTemporary ? eState::eGone : eState::eBusy;
  participant.bWoken = false;
  if (!bWoken) return eWake::eStopped;
  return participant.eReason;
}

void cFastClock::moveOnLocked() {
  std::optional<size_t> nEarliest;
  for (size_t n = 0; n < m_aParticipants.size(); ++n) {
    const cParticipant& participant = m_aParticipants[n];
    if (participant.state == eState::eBusy && !m_bFree) return;
    if (participant.bWoken) continue;
    if (participant.state == eState::eSleeping &&
        (!nEarliest || participant.dtDeadline < m_aParticipants[*nEarliest].dtDeadline))
      nEarliest = n;
  }
  if (m_bFree) {
    // Every sleeper goes on at once; the time ends at the latest of their deadlines.
    for (cParticipant& participant : m_aParticipants) {
      if (participant.bWoken || (participant.state != eState::eSleeping && !participant.bAwaiting)) continue;
      if (participant.state == eState::eSleeping) m_dtNow = std::max(m_dtNow, participant.dtDeadline);
      participant.eReason = participant.state == eState::eSleeping ? eWake::eDeadline : eWake::eStalled;
      participant.bWoken = true;
    }
    m_cv.notify_all();
    return;
  }
  if (nEarliest) {
    cParticipant& participant = m_aParticipants[*nEarliest];
    m_dtNow = std::max(m_dtNow, participant.dtDeadline);
    participant.state = eState::eBusy;
    participant.bWoken = true;
    participant.eReason = eWake::eDeadline;
    m_cv.notify_all();
    return;
  }
  // Nobody at work and nobody asleep: only a command from outside the play can go on.
  bool bAnyAwaiting = false;
  for (cParticipant& participant : m_aParticipants)
    if (participant.bAwaiting && participant.bEndOnStall && !participant.bWoken && participant.state == eState::eWaiting) {
      participant.state = eState::eBusy;
      participant.bWoken = true;
      participant.eReason = eWake::eStalled;
      bAnyAwaiting = true;
    }
  if (bAnyAwaiting) m_cv.notify_all();
}

}  // namespace Brenlow::Streamer::Tool
