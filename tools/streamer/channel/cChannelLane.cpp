#include "tools/streamer/channel/cChannelLane.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace Brenlow::Streamer::Tool {

cChannelLane::cChannelLane(std::shared_ptr<cClock> pClock)
    : m_pClock(std::move(pClock)),
      m_pFast(dynamic_cast<cFastClock*>(m_pClock.get())),
      // The lane counts as at work until its thread first waits, so no time passes before it runs.
      m_nLaneParticipant(m_pFast ? m_pFast->AddParticipant(true) : -1),
      m_nHelperParticipant(m_pFast ? m_pFast->AddParticipant(false) : -1),
      m_helper([this] {
        if (m_pFast) m_pFast->BindThisThread(m_nHelperParticipant);
      }),
      m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {
  // Read by jobs only, which come after the constructor through the lock.
  m_laneId = m_thread.get_id();
}

cChannelLane::~cChannelLane() {
  Close();
  m_thread.request_stop();
  {
    std::scoped_lock lock(m_mutex);
    changedLocked();
  }
  m_thread = std::jthread();
  if (m_pFast) {
    m_pFast->RemoveParticipant(m_nLaneParticipant);
    m_pFast->RemoveParticipant(m_nHelperParticipant);
  }
}

tUtcTime cChannelLane::Now() const { return m_pFast ? m_pFast->Peek() : m_pClock->Now(); }

uint64_t cChannelLane::Post(tJob job, std::optional<tUtcTime> dtDue, eKind eLane) {
  std::scoped_lock lock(m_mutex);
  if (m_bClosed) return 0;
  const uint64_t nTicket = ++m_nNextTicket;
  m_aJobs.push_back({dtDue.value_or(Now()), nTicket, eLane, std::move(job)});
  changedLocked();
  return nTicket;
}

bool cChannelLane::Cancel(uint64_t nTicket) {
  std::scoped_lock lock(m_mutex);
  const auto it = std::find_if(m_aJobs.begin(), m_aJobs.end(), [&](const cJob& job) { return job.nTicket == nTicket; });
  if (it == m_aJobs.end()) return false;
  m_aJobs.erase(it);
  changedLocked();
  return true;
}

bool cChannelLane::RunHere(const tJob& job, const std::function<bool()>& giveUp) {
  if (IsLaneThread()) {
    job();
    return true;
  }
  // A plain try and a short nap rather than a timed lock: only while a lane job is under way.
  while (!m_jobMutex.try_lock()) {
    if (giveUp()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::scoped_lock lock(std::adopt_lock, m_jobMutex);
  job();
  return true;
}

void cChannelLane::Handover(tJob job) {
  {
    std::scoped_lock lock(m_mutex);
    m_bHelperBusy = true;
  }
  if (m_pFast) m_pFast->SetBusy(m_nHelperParticipant);
  m_helper.Start([this, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that throws must not end the helper.
    }
    std::scoped_lock lock(m_mutex);
    m_bHelperBusy = false;
    changedLocked();  // the lane is at work before the helper stops counting as such
    if (m_pFast) m_pFast->SetWaiting(m_nHelperParticipant);
  });
}

void cChannelLane::HoldOperators() {
  std::scoped_lock lock(m_mutex);
  m_bOperatorsHeld = true;
}

void cChannelLane::ReleaseOperators() {
  std::scoped_lock lock(m_mutex);
  m_bOperatorsHeld = false;
  changedLocked();
}

void cChannelLane::EndOnStall(std::function<void()> onStall) {
  std::scoped_lock lock(m_mutex);
  if (m_bClosed) return;
  m_onStall = std::move(onStall);
  changedLocked();
}

void cChannelLane::Close() {
  std::scoped_lock lock(m_mutex);
  m_bClosed = true;
  m_aJobs.clear();
  m_onStall = nullptr;
  changedLocked();
}

void cChannelLane::changedLocked() {
  ++m_nChanges;
  m_cv.notify_all();
  if (m_pWaitStop) m_pWaitStop->request_stop();
  if (m_pFast) m_pFast->Wake(m_nLaneParticipant);
}

std::optional<cChannelLane::cJob> cChannelLane::takeRunnableLocked(tUtcTime dtLimit) {
  auto best = m_aJobs.end();
  for (auto it = m_aJobs.begin(); it != m_aJobs.end(); ++it) {
    if (it->dtDue > dtLimit || (it->eLane == eKind::eOperator && (m_bHelperBusy || m_bOperatorsHeld))) continue;
    if (best == m_aJobs.end() || std::tie(it->dtDue, it->nTicket) < std::tie(best->dtDue, best->nTicket)) best = it;
  }
  if (best == m_aJobs.end()) return std::nullopt;
  cJob job = std::move(*best);
  m_aJobs.erase(best);
  return job;
}

std::optional<tUtcTime> cChannelLane::nextDueLocked() const {
  std::optional<tUtcTime> dtNext;
  for (const cJob& job : m_aJobs)
    if ((job.eLane == eKind::eAutomation || !(m_bHelperBusy || m_bOperatorsHeld)) && (!dtNext || job.dtDue < *dtNext))
      dtNext = job.dtDue;
  return dtNext;
}

void cChannelLane::waitLocked(tLock& lock, const std::stop_token& stopToken) {
  const uint64_t nSeen = m_nChanges;
  const std::optional<tUtcTime> dtNext = nextDueLocked();
  if (m_pFast) {
    const bool bEndOnStall = static_cast<bool>(m_onStall);
    lock.unlock();
    const cFastClock::eWake eWake = m_pFast->Await(m_nLaneParticipant, dtNext, bEndOnStall, stopToken);
    lock.lock();
    if (eWake == cFastClock::eWake::eStalled && m_onStall) {
      const std::function<void()> onStall = std::exchange(m_onStall, nullptr);
      lock.unlock();
      onStall();
      lock.lock();
    }
    return;
  }
  if (!dtNext) {
    m_cv.wait(lock, stopToken, [&] { return m_nChanges != nSeen; });
    return;
  }
  // On the channel's clock, so that a test's manual clock decides when a timed job runs; a
  // change (an earlier job, a close) ends the sleep through its own stop.
  std::stop_source wake;
  const std::stop_callback onStop(stopToken, [&wake] { wake.request_stop(); });
  m_pWaitStop = &wake;
  lock.unlock();
  m_pClock->SleepUntil(*dtNext, wake.get_token());
  lock.lock();
  m_pWaitStop = nullptr;
}

void cChannelLane::run(std::stop_token stopToken) {
  if (m_pFast) m_pFast->BindThisThread(m_nLaneParticipant);
  tLock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    if (std::optional<cJob> job = takeRunnableLocked(Now())) {
      lock.unlock();
      try {
        const std::scoped_lock jobLock(m_jobMutex);
        job->job();
      } catch (...) {
        // A job reports its own failures; one that throws must not end the lane.
      }
      job.reset();
      lock.lock();
      continue;
    }
    waitLocked(lock, stopToken);
  }
}

}  // namespace Brenlow::Streamer::Tool
