/*
 * Adds the monotonic time since construction and the sum of all sleeps to the wall time taken once
 * at the start.
 */
#include "bench/cFastClock.h"

namespace Brenlow::Streamer::Bench {

cFastClock::cFastClock()
    : m_dtBase(std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now())),
      m_steadyBase(std::chrono::steady_clock::now()) {}

tUtcTime cFastClock::Now() {
  return m_dtBase + std::chrono::floor<tUtcTicks>(std::chrono::steady_clock::now() - m_steadyBase) +
         std::chrono::milliseconds(m_nSleptMs.load());
}

bool cFastClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  // A zero or negative duration adds nothing, so a sleep cannot move time back.
  if (duration > std::chrono::milliseconds::zero()) m_nSleptMs.fetch_add(duration.count());
  return true;
}

}  // namespace Brenlow::Streamer::Bench
