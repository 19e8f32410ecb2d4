/*
 * Checks that a map shared between threads keeps the first value given for a key, and that TryAdd
 * tells the caller who stored it from those who came later.
 */
#include "Streamer/platform/cSynchronizedMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Brenlow::Streamer {
namespace {

TEST(cSynchronizedMapTest, FirstAddOfAKeyWins) {
  cSynchronizedMap<int32_t, std::string> map;
  EXPECT_FALSE(map.TryGet(7).has_value());
  EXPECT_FALSE(map.Contains(7));
  EXPECT_TRUE(map.TryAdd(7, "first"));
  EXPECT_FALSE(map.TryAdd(7, "second"));
  EXPECT_TRUE(map.TryAdd(-7, "other"));
  EXPECT_EQ(map.TryGet(7), "first");
  EXPECT_TRUE(map.Contains(-7));
  EXPECT_EQ(map.Count(), 2u);
}

TEST(cSynchronizedMapTest, ConcurrentAddsStoreEachKeyOnce) {
  cSynchronizedMap<int32_t, int32_t> map;
  constexpr int kThreads = 4;
  constexpr int kKeys = 500;
  std::atomic<int> nStored{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kKeys; ++k) {
          // The four threads try the same keys, so 500 of the 2000 attempts may succeed, whichever
          // thread is first.
          if (map.TryAdd(k, t)) ++nStored;
          EXPECT_TRUE(map.Contains(k));
        }
      });
    }
  }
  // The threads were joined at the end of the block, so the totals are final.
  EXPECT_EQ(nStored.load(), kKeys);
  EXPECT_EQ(map.Count(), static_cast<size_t>(kKeys));
}

}  // namespace
}  // namespace Brenlow::Streamer
