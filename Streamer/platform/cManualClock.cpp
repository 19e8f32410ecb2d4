/*
 * Keeps a time that moves only in Advance, and a list of the threads sleeping on it, both under
 * one mutex. A sleep enters its deadline in the list and blocks; Advance marks and removes the
 * sleepers that have come due, then wakes them. WaitForSleepers lets a test see a thread asleep
 * before it moves the time.
 */
#include "Streamer/platform/cManualClock.h"

#include <algorithm>

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

cManualClock::cManualClock()
    : cManualClock(tUtcTime{std::chrono::sys_days{std::chrono::year{2026} / std::chrono::January / 1}}) {}

cManualClock::cManualClock(tUtcTime dtStart) : m_dtNow(dtStart) {}

tUtcTime cManualClock::Now() {
  std::scoped_lock lock(m_mutex);
  return m_dtNow;
}

bool cManualClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (duration <= std::chrono::milliseconds::zero()) return !stopToken.stop_requested();
  std::unique_lock lock(m_mutex);
  // The deadline is computed under the lock that also registers the sleeper, so no Advance can
  // slip in between.
  return sleepUntilLocked(lock, m_dtNow + duration, stopToken);
}

bool cManualClock::SleepUntil(tUtcTime dtDeadline, std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  if (dtDeadline <= m_dtNow) return !stopToken.stop_requested();
  return sleepUntilLocked(lock, dtDeadline, stopToken);
}

bool cManualClock::sleepUntilLocked(std::unique_lock<std::mutex>& lock, tUtcTime dtDeadline,
                                    const std::stop_token& stopToken) {
  // The list points into this stack frame, so the entry must be gone before the return.
  tSleeper sleeper{dtDeadline};
  const auto itSleeper = m_apSleepers.insert(m_apSleepers.end(), &sleeper);
  m_cvSleepers.notify_all();

  m_cvTime.wait(lock, stopToken, [&sleeper] { return sleeper.bDue; });

  // A due sleeper has already been taken out by Advance.
  if (!sleeper.bDue) m_apSleepers.erase(itSleeper);
  // A stop wins even when the deadline has come too.
  return sleeper.bDue && !stopToken.stop_requested();
}

void cManualClock::Advance(std::chrono::milliseconds duration) {
  if (duration < std::chrono::milliseconds::zero()) throw cArgumentError("cManualClock cannot move back in time.");

  {
    std::scoped_lock lock(m_mutex);
    m_dtNow += duration;
    std::erase_if(m_apSleepers, [this](tSleeper* pSleeper) {
      // A deadline equal to the new time is due: a 50 ms sleep ends on Advance(50).
      if (pSleeper->dtDeadline > m_dtNow) return false;
      pSleeper->bDue = true;
      return true;
    });
  }
  m_cvTime.notify_all();
}

bool cManualClock::WaitForSleepers(size_t n, std::chrono::milliseconds realTimeout) {
  std::unique_lock lock(m_mutex);
  return m_cvSleepers.wait_for(lock, realTimeout, [this, n] { return m_apSleepers.size() >= n; });
}

size_t cManualClock::get_Sleepers() {
  std::scoped_lock lock(m_mutex);
  return m_apSleepers.size();
}

}  // namespace Brenlow::Streamer
