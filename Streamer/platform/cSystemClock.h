#pragma once

#include "Streamer/platform/cClock.h"

namespace Brenlow::Streamer {

// The real clock: UTC read once at construction, advanced by the monotonic clock, so a step of
// the wall clock never stretches or squeezes a running schedule.
class cSystemClock final : public cClock {
public:
  cSystemClock();

  tUtcTime Now() override;
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override;
  bool SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) override;

private:
  static bool sleepUntilSteady(std::chrono::steady_clock::time_point deadline, const std::stop_token& stopToken);

  tUtcTime m_dtBase;
  std::chrono::steady_clock::time_point m_steadyBase;
};

}  // namespace Brenlow::Streamer
