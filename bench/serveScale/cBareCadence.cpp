#include "bench/serveScale/cBareCadence.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "bench/latencyStats.h"

namespace Brenlow::Streamer::Bench {

namespace {

void sleepUntil(int64_t nDeadlineNs) {
  timespec ts{};
  ts.tv_sec = nDeadlineNs / 1'000'000'000;
  ts.tv_nsec = nDeadlineNs % 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

cBareCadence::cBareCadence(const std::vector<int64_t>& anBaseNs, int64_t nModules, int64_t nBurstsPerModule)
    : m_nModules(nModules), m_nBurstsPerModule(nBurstsPerModule), m_aThreads(anBaseNs.size()) {
  for (size_t i = 0; i < anBaseNs.size(); ++i) {
    tThread& bare = m_aThreads[i];
    bare.nBaseNs = anBaseNs[i];
    bare.anLateNs.assign(static_cast<size_t>(nModules * nBurstsPerModule), 0);
    bare.thread = std::thread([&bare, nModules, nBurstsPerModule] {
      size_t nIndex = 0;
      for (int64_t m = 0; m < nModules; ++m) {
        for (int64_t k = 0; k < nBurstsPerModule; ++k) {
          const int64_t nDue = burstDueNs(bare.nBaseNs, m, k);
          sleepUntil(nDue);
          bare.anLateNs[nIndex++] = monotonicNs() - nDue;
        }
      }
    });
  }
}

cBareCadence::~cBareCadence() { Join(); }

void cBareCadence::Join() {
  for (tThread& bare : m_aThreads)
    if (bare.thread.joinable()) bare.thread.join();
}

std::vector<int64_t> cBareCadence::collect(bool bFirstBurstOnly, bool bRelative) const {
  std::vector<int64_t> anAll;
  for (const tThread& bare : m_aThreads) {
    const int64_t nLeast = bRelative && !bare.anLateNs.empty()
                               ? *std::min_element(bare.anLateNs.begin(), bare.anLateNs.end())
                               : 0;
    for (size_t i = 0; i < bare.anLateNs.size(); ++i) {
      if (bFirstBurstOnly && static_cast<int64_t>(i) % m_nBurstsPerModule != 0) continue;
      anAll.push_back(bare.anLateNs[i] - nLeast);
    }
  }
  return anAll;
}

std::vector<int64_t> cBareCadence::LatenessNs(bool bFirstBurstOnly) const { return collect(bFirstBurstOnly, false); }
std::vector<int64_t> cBareCadence::RelativeLatenessNs(bool bFirstBurstOnly) const {
  return collect(bFirstBurstOnly, true);
}

}  // namespace Brenlow::Streamer::Bench
