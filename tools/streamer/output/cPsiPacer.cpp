/*
 * Runs the subscribed callbacks on one thread at the instants of a fixed time grid. Subscribe adds
 * a callback to the list and wakes the thread, which sleeps to the next instant and then calls
 * them in turn. The mutex is held through those calls, so a callback must not subscribe or end a
 * subscription itself. A subscription points back to its pacer and must end before the pacer does.
 */
#include "tools/streamer/output/cPsiPacer.h"

#include <utility>

#include "Streamer/platform/timerSlack.h"
#include "tools/streamer/output/cMuxSlots.h"

namespace Brenlow::Streamer::Tool {

namespace {
constexpr auto knInterval = std::chrono::duration_cast<cPsiPacer::tSteady::duration>(cMuxSlots::smk_psiInterval);
}

cPsiPacer::cPsiPacer() : m_start(tSteady::now()), m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {}

cPsiPacer::~cPsiPacer() {
  m_thread.request_stop();
  m_thread.join();
}

cPsiPacer::tSteady::time_point cPsiPacer::InstantAfter(tSteady::time_point t) const {
  if (t < m_start) return m_start;
  // Strictly after t: with a 100 ms interval, 250 ms past the start gives 300 ms, and exactly 300
  // ms gives 400 ms.
  return m_start + ((t - m_start) / knInterval + 1) * knInterval;
}

cPsiPacer::cSubscription cPsiPacer::Subscribe(tTick tick) {
  std::scoped_lock lock(m_mutex);
  m_aTicks.push_back(std::move(tick));
  m_cv.notify_all();
  // List iterators stay valid while other entries come and go, so the subscription can keep one
  // for its erase.
  return cSubscription(this, std::prev(m_aTicks.end()));
}

cPsiPacer::cSubscription::cSubscription(cSubscription&& other) noexcept
    : m_pPacer(std::exchange(other.m_pPacer, nullptr)), m_it(other.m_it) {}

cPsiPacer::cSubscription& cPsiPacer::cSubscription::operator=(cSubscription&& other) noexcept {
  if (this != &other) {
    Reset();
    m_pPacer = std::exchange(other.m_pPacer, nullptr);
    m_it = other.m_it;
  }
  return *this;
}

void cPsiPacer::cSubscription::Reset() {
  if (!m_pPacer) return;
  std::scoped_lock lock(m_pPacer->m_mutex);
  m_pPacer->m_aTicks.erase(m_it);
  m_pPacer = nullptr;
}

void cPsiPacer::run(std::stop_token stopToken) {
  tightenTimerSlack();
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    if (m_aTicks.empty()) {
      m_cv.wait(lock, stopToken, [this] { return !m_aTicks.empty(); });
      continue;
    }
    // Late after a stall: the next instant, not every one missed; each stage emits what is due.
    const tSteady::time_point instant = InstantAfter(tSteady::now());
    // The predicate never holds, so a notify from Subscribe sends the thread back to wait for the
    // same instant. The wait ends at the instant or at a stop, and the second test tells them
    // apart.
    if (m_cv.wait_until(lock, stopToken, instant, [] { return false; }) || stopToken.stop_requested()) continue;
    for (const tTick& tick : m_aTicks) tick(instant);
  }
}

}  // namespace Brenlow::Streamer::Tool
