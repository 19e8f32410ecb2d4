#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "Streamer/platform/cClock.h"

namespace Brenlow::Streamer {

// A test clock whose time moves only when told. Sleepers wake when Advance brings their
// deadline; tests wait for sleepers instead of sleeping themselves. Safe from any thread.
class cManualClock final : public cClock {
public:
  cManualClock();
  explicit cManualClock(tUtcTime dtStart);

  tUtcTime Now() override;
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override;
  bool SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) override;

  // Moves the time forward and wakes every sleeper whose deadline has come.
  void Advance(std::chrono::milliseconds duration);

  // Blocks until at least n threads sleep on this clock; false when realTimeout passes first.
  bool WaitForSleepers(size_t n, std::chrono::milliseconds realTimeout);

  // The number of threads sleeping on this clock now.
  size_t get_Sleepers();

private:
  bool sleepUntilLocked(std::unique_lock<std::mutex>& lock, tUtcTime dtDeadline, const std::stop_token& stopToken);

  std::mutex m_mutex;
  std::condition_variable_any m_cvTime;
  std::condition_variable m_cvSleepers;
  struct tSleeper {
    tUtcTime dtDeadline;
    bool bDue = false;
  };

  tUtcTime m_dtNow;
  // Advance takes the due sleepers out itself, so a count read after it never sees them.
  std::list<tSleeper*> m_apSleepers;
};

}  // namespace Brenlow::Streamer
