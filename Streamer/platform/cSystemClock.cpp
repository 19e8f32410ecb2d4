#include "Streamer/platform/cSystemClock.h"

#include <semaphore.h>
#include <time.h>

#include <cerrno>

#include "Streamer/platform/timerSlack.h"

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
  tightenTimerSlack();
  // A semaphore of its own, posted only by the stop request: one futex wait per sleep, where a
  // condition variable also takes and gives back its mutex (a second system call) on waking.
  // steady_clock is CLOCK_MONOTONIC in libstdc++. The stop callback's end waits for a post
  // under way, so the semaphore outlives every use.
  sem_t stopped;
  ::sem_init(&stopped, 0, 0);
  {
    std::stop_callback onStop(stopToken, [&stopped] { ::sem_post(&stopped); });
    const auto nNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(nNs / 1'000'000'000), static_cast<long>(nNs % 1'000'000'000)};
    while (::sem_clockwait(&stopped, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
  }
  ::sem_destroy(&stopped);
  return !stopToken.stop_requested();
}

}  // namespace Brenlow::Streamer
