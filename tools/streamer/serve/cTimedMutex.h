#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace Brenlow::Streamer::Tool::Serve {

// A mutex whose wait can be bounded, made of a mutex and a condition variable: std::timed_mutex
// waits in pthread_mutex_clocklock, which ThreadSanitizer does not follow. Lockable and
// TimedLockable, for std::scoped_lock and std::unique_lock. Any thread.
class cTimedMutex {
public:
  void lock() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_bHeld; });
    m_bHeld = true;
  }
  bool try_lock() {
    std::scoped_lock lock(m_mutex);
    return !std::exchange(m_bHeld, true);
  }
  template <typename tRep, typename tPeriod>
  bool try_lock_for(const std::chrono::duration<tRep, tPeriod>& wait) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, wait, [this] { return !m_bHeld; })) return false;
    m_bHeld = true;
    return true;
  }
  void unlock() {
    {
      std::scoped_lock lock(m_mutex);
      m_bHeld = false;
    }
    m_cv.notify_one();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bHeld = false;  // guarded by m_mutex
};

}  // namespace Brenlow::Streamer::Tool::Serve
