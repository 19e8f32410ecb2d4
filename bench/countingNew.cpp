// A global operator new that counts every allocation, per thread and for the whole process.
// Only the benchmark program that measures steady-state allocations links it.

#include "bench/countingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace Brenlow::Streamer::Bench {

namespace {

// Relaxed order is enough throughout, since the count guards no other data.
std::atomic<uint64_t> g_nAllocations{0};
// Needs no atomic, because each thread has its own copy.
thread_local uint64_t t_nAllocations = 0;

// Counts before it allocates, so a failed request is counted too. Size 0 asks for one byte,
// because malloc(0) may return null, which would be taken for a failure here.
void* allocate(std::size_t nSize) {
  ++t_nAllocations;
  g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(nSize == 0 ? 1 : nSize)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t nSize, std::align_val_t alignment) {
  ++t_nAllocations;
  g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto nAlign = static_cast<std::size_t>(alignment);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
  // alignment 64 become (100 + 63) / 64 * 64 = 128. Size 0 stays 0 here and is replaced by one
  // whole alignment unit below.
  const std::size_t nRounded = (nSize + nAlign - 1) / nAlign * nAlign;
  if (void* p = std::aligned_alloc(nAlign, nRounded == 0 ? nAlign : nRounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

uint64_t allocationsOfThisThread() noexcept { return t_nAllocations; }

uint64_t allocationsInProcess() noexcept { return g_nAllocations.load(std::memory_order_relaxed); }

}  // namespace Brenlow::Streamer::Bench

using Brenlow::Streamer::Bench::allocate;
using Brenlow::Streamer::Bench::allocateAligned;

void* operator new(std::size_t nSize) { return allocate(nSize); }
void* operator new[](std::size_t nSize) { return allocate(nSize); }
// The exception must be turned into null here; leaving a noexcept function, it would end the
// program.
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  try {
    return allocate(nSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
  try {
    return allocate(nSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t nSize, std::align_val_t alignment) { return allocateAligned(nSize, alignment); }
void* operator new[](std::size_t nSize, std::align_val_t alignment) { return allocateAligned(nSize, alignment); }

// Memory from malloc and from aligned_alloc is released by the same free, so every form of delete
// can ignore its size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
