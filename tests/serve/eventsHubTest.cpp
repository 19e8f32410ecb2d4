// The event streams' fan-out: a client that does not read loses its oldest events, counted,
// and the publisher never waits for it.
#include <gtest/gtest.h>

#include <thread>

#include "tools/streamer/serve/cEventsHub.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

TEST(eventsHubTest, ASlowClientLosesItsOldestEventsCountedAndOthersKeepTheirs) {
  cEventsHub hub;
  const auto pSlow = hub.Subscribe();
  ASSERT_TRUE(pSlow);
  const size_t nHalf = cEventsHub::smk_nQueuePerClient / 2 + 44;
  for (size_t n = 0; n < nHalf; ++n) hub.Publish(std::to_string(n));
  const auto pFast = hub.Subscribe();
  EXPECT_TRUE(pFast->Next(std::chrono::milliseconds(0)).asEvents.empty());  // it starts with what comes next
  for (size_t n = nHalf; n < 2 * nHalf; ++n) hub.Publish(std::to_string(n));

  const auto slow = pSlow->Next(std::chrono::milliseconds(0));
  const size_t nLost = 2 * nHalf - cEventsHub::smk_nQueuePerClient;
  ASSERT_EQ(slow.asEvents.size(), cEventsHub::smk_nQueuePerClient);
  EXPECT_EQ(slow.nLost, nLost);
  EXPECT_EQ(slow.asEvents.front(), std::to_string(nLost));
  EXPECT_EQ(slow.asEvents.back(), std::to_string(2 * nHalf - 1));
  const auto fast = pFast->Next(std::chrono::milliseconds(0));
  EXPECT_EQ(fast.asEvents.size(), nHalf);
  EXPECT_EQ(fast.nLost, 0u);
  EXPECT_EQ(pSlow->Next(std::chrono::milliseconds(0)).nLost, 0u);  // counted once
}

TEST(eventsHubTest, CloseEndsAWaitingClientAndRefusesBeyondTheClientLimit) {
  cEventsHub hub;
  std::vector<std::shared_ptr<cEventsHub::cSubscription>> apClients;
  for (size_t n = 0; n < cEventsHub::smk_nMaxClients; ++n) apClients.push_back(hub.Subscribe());
  EXPECT_FALSE(hub.Subscribe());
  hub.Unsubscribe(apClients.back());
  apClients.back() = hub.Subscribe();
  EXPECT_TRUE(apClients.back());

  std::jthread closer([&hub] { hub.Close(); });
  const auto batch = apClients.front()->Next(std::chrono::seconds(30));
  EXPECT_TRUE(batch.bClosed);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
