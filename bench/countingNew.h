#pragma once

#include <cstdint>

namespace Brenlow::Streamer::Bench {

// Heap allocations through the global operator new, counted by the replacement in
// countingNew.cpp; linked into bench_stop only.
uint64_t allocationsOfThisThread() noexcept;
uint64_t allocationsInProcess() noexcept;

}  // namespace Brenlow::Streamer::Bench
