// A send thread that publishes a module on air takes one lock and copies a struct: once the ring
// has gone round, publishing allocates nothing, whoever listens. This program counts allocations
// with a global operator new of its own.
#include <gtest/gtest.h>

#include "bench/countingNew.h"
#include "tools/streamer/serve/cEventsHub.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using Bench::allocationsOfThisThread;

cModuleEvent moduleEvent(int64_t nModule) {
  // A name of the longest kind, which a std::string would keep on the heap.
  return cModuleEvent{cWireName("a-channel-name-of-32-characters-"), 1, nModule, eModuleKind_DATA, eTriggerType_NONE,
                      tUtcTime{}, tUtcTime{}, false, std::nullopt};
}

TEST(eventsAllocationTest, PublishingAModuleOnAirAllocatesNothingOnceTheRingHasGoneRound) {
  cEventsHub hub(cEventsHub::smk_nDefaultRingEvents, 1);
  const auto pListener = hub.Subscribe(std::nullopt);
  // A status passes through the ring too, as it does when a channel publishes one.
  cChannelStatus status;
  status.sName = "news";
  status.sOutput = std::string(100, 'o');
  hub.Publish(cStatusEvent{status});
  for (size_t n = 0; n < 2 * cEventsHub::smk_nDefaultRingEvents; ++n) hub.Publish(moduleEvent(static_cast<int64_t>(n)));

  const uint64_t nBefore = allocationsOfThisThread();
  for (size_t n = 0; n < 3 * cEventsHub::smk_nDefaultRingEvents; ++n) hub.Publish(moduleEvent(static_cast<int64_t>(n)));
  EXPECT_EQ(allocationsOfThisThread() - nBefore, 0u);

  // The control: the counter does see an allocation on this thread.
  const uint64_t nControl = allocationsOfThisThread();
  hub.Publish(cStatusEvent{status});
  EXPECT_GT(allocationsOfThisThread(), nControl);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
