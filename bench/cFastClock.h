#pragma once

#include <atomic>
#include <chrono>

#include "Streamer/platform/cClock.h"

namespace Brenlow::Streamer::Bench {

// A clock on which every sleep returns at once and moves the time forward by its length, so a
// play runs its whole schedule as fast as the machine allows. Time also runs with the monotonic
// clock in between. For one play at a time; safe from any thread.
class cFastClock final : public cClock {
public:
  cFastClock();

  tUtcTime Now() override;
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override;

  // Milliseconds slept in all so far.
  int64_t get_SleptMs() const noexcept { return m_nSleptMs.load(); }

private:
  const tUtcTime m_dtBase;
  const std::chrono::steady_clock::time_point m_steadyBase;
  std::atomic<int64_t> m_nSleptMs{0};
};

}  // namespace Brenlow::Streamer::Bench
