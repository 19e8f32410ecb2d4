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
  return sleepUntilSteady(std::chrono::steady_clock::now() + duration, stopToken);
}

bool cSystemClock::SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) {
  if (dtDeadline <= Now()) return !stopToken.stop_requested();
  return sleepUntilSteady(m_steadyBase + (dtDeadline - m_dtBase), stopToken);
}

bool cSystemClock::sleepUntilSteady(std::chrono::steady_clock::time_point deadline,
                                    const std::stop_token& stopToken) {
  // Each sleep has its own condition, which only the stop request wakes early; a plain
  // condition variable with a stop callback allocates nothing, unlike condition_variable_any.
  std::mutex mutex;
  std::condition_variable cv;
  bool bStopped = false;
  std::stop_callback onStop(stopToken, [&] {
    std::scoped_lock lock(mutex);
    bStopped = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait_until(lock, deadline, [&] { return bStopped; });
  return !stopToken.stop_requested();
}

}  // namespace Brenlow::Streamer
