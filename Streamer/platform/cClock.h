#pragma once

#include <chrono>
#include <stop_token>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer {

// The time source of a streamer: every sleep and time stamp of a play goes through one.
// Safe to use from any thread.
class cClock {
public:
  virtual ~cClock() = default;

  // The current UTC time.
  virtual tUtcTime Now() = 0;

  // Sleeps for the given time; false when the stop was requested before the time ran out.
  virtual bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) = 0;

  // Sleeps until the given instant; false when the stop was requested first. Schedules sleep to
  // their due instants, so a wake-up is never early by a fraction of a millisecond. The default
  // sleeps the whole milliseconds up to it, rounded up.
  virtual bool SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken);
};

inline bool cClock::SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) {
  const auto remaining = dtDeadline - Now();
  if (remaining <= tUtcTicks::zero()) return !stopToken.stop_requested();
  return SleepFor(std::chrono::ceil<std::chrono::milliseconds>(remaining), std::move(stopToken));
}

}  // namespace Brenlow::Streamer
