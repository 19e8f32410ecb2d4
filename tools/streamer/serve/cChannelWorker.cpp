/*
 * Runs posted jobs on one thread, taking them from a multimap keyed by due time; jobs due at the
 * same time run in the order they were posted. A post or a stop request wakes the thread, which
 * then looks at the queue afresh.
 */
#include "tools/streamer/serve/cChannelWorker.h"

namespace Brenlow::Streamer::Tool::Serve {

cChannelWorker::cChannelWorker() : m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {}

cChannelWorker::~cChannelWorker() {
  m_thread.request_stop();
  m_cv.notify_all();
}

void cChannelWorker::PostAt(tClock::time_point at, std::function<void()> job) {
  {
    std::scoped_lock lock(m_mutex);
    m_jobs.emplace(at, std::move(job));
  }
  m_cv.notify_all();
}

void cChannelWorker::run(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    if (m_jobs.empty()) {
      m_cv.wait(lock, stopToken, [this] { return !m_jobs.empty(); });
      continue;
    }
    const auto firstAt = m_jobs.begin()->first;
    if (firstAt > tClock::now()) {
      // Woken early only by a job due sooner; the map cannot be empty here, as only this thread
      // erases.
      m_cv.wait_until(lock, stopToken, firstAt, [&] { return m_jobs.begin()->first < firstAt; });
      continue;
    }
    std::function<void()> job = std::move(m_jobs.begin()->second);
    m_jobs.erase(m_jobs.begin());
    // Unlocked so that the job itself, or any other thread, can post meanwhile.
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that throws must not end the channel's thread.
    }
    lock.lock();
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve
