/*
 * Checks that a queue takes move-only items, returns them in the order they went in, reports empty
 * as an absent value, and keeps each producer's order when several add at once.
 */
#include "Streamer/platform/cSynchronizedQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace Brenlow::Streamer {
namespace {

TEST(cSynchronizedQueueTest, FirstInFirstOut) {
  cSynchronizedQueue<std::unique_ptr<int>> queue;
  EXPECT_FALSE(queue.TryDequeue().has_value());
  for (int i = 1; i <= 3; ++i) queue.Enqueue(std::make_unique<int>(i));
  EXPECT_EQ(queue.Count(), 3u);
  for (int i = 1; i <= 3; ++i) {
    auto item = queue.TryDequeue();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(**item, i);
  }
  EXPECT_FALSE(queue.TryDequeue().has_value());
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(cSynchronizedQueueTest, ConcurrentProducersKeepEachOnesOrder) {
  cSynchronizedQueue<int> queue;
  constexpr int kProducers = 4;
  constexpr int kItems = 500;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        // The value carries its origin: 1203 is item 203 of producer 2.
        for (int i = 0; i < kItems; ++i) queue.Enqueue(p * kItems + i);
      });
    }
  }
  ASSERT_EQ(queue.Count(), static_cast<size_t>(kProducers * kItems));
  // Starting at -1 lets item 0 count as a rise.
  std::vector<int> aLast(kProducers, -1);
  while (auto item = queue.TryDequeue()) {
    const int p = *item / kItems;
    // Producers may interleave freely; only each one's own sequence must rise.
    EXPECT_GT(*item % kItems, aLast[p]);
    aLast[p] = *item % kItems;
  }
  for (int nLast : aLast) EXPECT_EQ(nLast, kItems - 1);
}

}  // namespace
}  // namespace Brenlow::Streamer
