/*
 * Sorts each lateness into one bucket and adds it to a sum in microseconds; a snapshot turns the
 * separate buckets into the running totals a Prometheus histogram has.
 */
#include "tools/streamer/serve/cLatenessHistogram.h"

#include <algorithm>
#include <cmath>

namespace Brenlow::Streamer::Tool::Serve {

void cLatenessHistogram::Observe(double dSeconds) noexcept {
  const double dLate = std::isfinite(dSeconds) ? std::max(0.0, dSeconds) : 0.0;
  // The first bound not below the value: 0.005 lands in bucket 2, and 3.0 passes every bound to
  // index 11.
  const auto pBound = std::lower_bound(smk_adBounds.begin(), smk_adBounds.end(), dLate);
  m_anBuckets[static_cast<size_t>(pBound - smk_adBounds.begin())].fetch_add(1, std::memory_order_relaxed);
  m_nSumMicros.fetch_add(static_cast<uint64_t>(std::llround(std::min(dLate, 1e9) * 1e6)), std::memory_order_relaxed);
}

cLatenessHistogram::cSnapshot cLatenessHistogram::Snapshot() const noexcept {
  cSnapshot snapshot;
  uint64_t nRunning = 0;
  for (size_t n = 0; n < smk_adBounds.size(); ++n) {
    nRunning += m_anBuckets[n].load(std::memory_order_relaxed);
    snapshot.anCumulative[n] = nRunning;
  }
  // Built from the same loads, so the count never falls below the last cumulative bucket while
  // Observe runs.
  snapshot.nCount = nRunning + m_anBuckets.back().load(std::memory_order_relaxed);
  snapshot.dSum = static_cast<double>(m_nSumMicros.load(std::memory_order_relaxed)) / 1e6;
  return snapshot;
}

}  // namespace Brenlow::Streamer::Tool::Serve
