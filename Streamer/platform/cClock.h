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
};

}  // namespace Brenlow::Streamer
