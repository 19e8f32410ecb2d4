#include "Streamer/platform/cSystemClock.h"

#include <condition_variable>
#include <mutex>

namespace Brenlow::Streamer {

cSystemClock::cSystemClock()
    : m_dtBase(std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now())),
      m_steadyBase(std::chrono::steady_clock::now()) {}

tUtcTime cSystemClock::Now() {
  return m_dtBase + std::chrono::floor<tUtcTicks>(std::chrono::steady_clock::now() - m_steadyBase);
}

bool cSystemClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (duration <= std::chrono::milliseconds::zero()) return !stopToken.stop_requested();

  // Each sleep has its own condition: only the stop request ever wakes it early.
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_until(lock, stopToken, std::chrono::steady_clock::now() + duration, [] { return false; });
  return !stopToken.stop_requested();
}

}  // namespace Brenlow::Streamer
