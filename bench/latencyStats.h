#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Bench {

// p50, p99 and max of a set of samples in nanoseconds.
struct tSummary {
  size_t nCount = 0;
  int64_t nP50 = 0;
  int64_t nP99 = 0;
  int64_t nMax = 0;
  int64_t nMin = 0;
};

// Sorts the samples in place.
tSummary summarize(std::vector<int64_t>& anSamples);

// Nanoseconds as milliseconds with three decimals.
std::string msText(int64_t nNanoseconds);

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonicNs() noexcept;

// User plus system CPU time of the whole process, in nanoseconds (getrusage).
int64_t processCpuNs() noexcept;

// CPU time of the calling thread, in nanoseconds.
int64_t threadCpuNs() noexcept;

}  // namespace Brenlow::Streamer::Bench
