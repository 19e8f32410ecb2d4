/*
 * Reduces latency samples to order statistics, formats them for the reports and reads the
 * monotonic and CPU clocks, all in signed 64-bit nanoseconds so that callers can subtract readings
 * directly.
 */
#include "bench/latencyStats.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

namespace Brenlow::Streamer::Bench {

tSummary summarize(std::vector<int64_t>& anSamples) {
  tSummary summary;
  summary.nCount = anSamples.size();
  // No samples leaves every figure at zero; back and front below need at least one element.
  if (anSamples.empty()) return summary;
  std::sort(anSamples.begin(), anSamples.end());
  // Nearest rank.
  const auto rank = [&](double dFraction) {
    // Adding just under one before truncating rounds up: of 10 samples, 0.99 gives 9.9, then
    // 10.899999, so rank 10, while 0.50 gives rank 5.
    size_t nRank = static_cast<size_t>(dFraction * static_cast<double>(anSamples.size()) + 0.999999);
    nRank = std::clamp<size_t>(nRank, 1, anSamples.size());
    return anSamples[nRank - 1];
  };
  summary.nP50 = rank(0.50);
  summary.nP99 = rank(0.99);
  summary.nMax = anSamples.back();
  summary.nMin = anSamples.front();
  return summary;
}

std::string msText(int64_t nNanoseconds) {
  char aText[32];
  std::snprintf(aText, sizeof aText, "%.3f", static_cast<double>(nNanoseconds) / 1e6);
  return aText;
}

int64_t monotonicNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t processCpuNs() noexcept {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& tv) { return int64_t{tv.tv_sec} * 1'000'000'000 + int64_t{tv.tv_usec} * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

int64_t threadCpuNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace Brenlow::Streamer::Bench
