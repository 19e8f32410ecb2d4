/*
 * Hands one job at a time from Start to a private thread through m_job, which the thread empties
 * before it runs the job outside the lock, so that Start does not wait for a job in progress.
 */
#include "tools/streamer/channel/cHelperThread.h"

namespace Brenlow::Streamer::Tool {

cHelperThread::cHelperThread(std::function<void()> onStart)
    : m_thread([this, onStart = std::move(onStart)](std::stop_token stopToken) { run(onStart, std::move(stopToken)); }) {
  m_id = m_thread.get_id();
}

cHelperThread::~cHelperThread() {
  m_thread.request_stop();
  m_cv.notify_all();
}

void cHelperThread::Start(std::function<void()> job) {
  {
    std::scoped_lock lock(m_mutex);
    m_job = std::move(job);
  }
  m_cv.notify_all();
}

void cHelperThread::run(const std::function<void()>& onStart, std::stop_token stopToken) {
  if (onStart) onStart();
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      // False comes back only when a stop is requested and no job is stored, so a job handed over
      // just before the destructor still runs.
      if (!m_cv.wait(lock, stopToken, [this] { return m_job.has_value(); })) return;
      job = std::move(*m_job);
      m_job.reset();
    }
    job();
  }
}

}  // namespace Brenlow::Streamer::Tool
