#include "tools/streamer/fastClock.h"

namespace Brenlow::Streamer::Tool {

cFastClock::cFastClock(tUtcTime dtStart) : m_dtNow(dtStart) {}

tUtcTime cFastClock::Now() {
  if (m_pObserver) m_pObserver->onNow();
  return Peek();
}

tUtcTime cFastClock::Peek() const {
  std::scoped_lock lock(m_mutex);
  return m_dtNow;
}

void cFastClock::AdvanceTo(tUtcTime dtTime) {
  std::scoped_lock lock(m_mutex);
  if (dtTime > m_dtNow) m_dtNow = dtTime;
}

bool cFastClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) {
  if (stopToken.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  const tUtcTime dtDeadline = Peek() + duration;
  if (m_pObserver) return m_pObserver->awaitAdvance(dtDeadline, stopToken);
  AdvanceTo(dtDeadline);
  return true;
}

}  // namespace Brenlow::Streamer::Tool
