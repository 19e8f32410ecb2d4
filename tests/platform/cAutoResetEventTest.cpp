/*
 * Exercises an event that holds at most one pending signal and whose waits also end on a stop
 * request or a time-out. A wait returns true when it took the signal and false otherwise, so the
 * tests read the state left behind with one more wait. Cases with other threads hand the result
 * back through a promise, which lets a hanging wait fail within a bound.
 */
#include "Streamer/platform/cAutoResetEvent.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace Brenlow::Streamer {
namespace {

using namespace std::chrono_literals;

// A cap for the failing case, not a delay: a passing test goes on as soon as the future is ready.
constexpr auto kRealBound = 20s;

// The token stays stopped after source is gone, because the stop state is shared and outlives it.
std::stop_token stoppedToken() {
  std::stop_source source;
  source.request_stop();
  return source.get_token();
}

TEST(cAutoResetEventTest, SetBeforeWaitReturnsAtOnceAndIsConsumed) {
  cAutoResetEvent event;
  event.Set();
  event.Set();  // not a count: one wait takes both
  EXPECT_TRUE(event.Wait(std::stop_token{}));
  EXPECT_FALSE(event.WaitFor(0ms, std::stop_token{}));
}

TEST(cAutoResetEventTest, ResetClearsTheSignal) {
  cAutoResetEvent event;
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.WaitFor(0ms, std::stop_token{}));
  event.Reset();
  event.Set();
  EXPECT_TRUE(event.WaitFor(0ms, std::stop_token{}));
}

TEST(cAutoResetEventTest, SetReleasesAWaitingThread) {
  cAutoResetEvent event;
  std::promise<bool> result;
  std::jthread waiter([&](std::stop_token stopToken) { result.set_value(event.Wait(stopToken)); });
  // May run before or after the thread reaches Wait; the signal is kept until a wait takes it, so
  // both orders must give true.
  event.Set();

  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(kRealBound), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(event.WaitFor(0ms, std::stop_token{}));
}

TEST(cAutoResetEventTest, StopRequestEndsABlockedWait) {
  cAutoResetEvent event;
  std::promise<bool> waitResult;
  std::promise<bool> waitForResult;
  std::jthread waiter([&](std::stop_token stopToken) { waitResult.set_value(event.Wait(stopToken)); });
  std::jthread timedWaiter(
      [&](std::stop_token stopToken) { waitForResult.set_value(event.WaitFor(std::chrono::hours(1), stopToken)); });
  // A stop that arrives before the thread has entered its wait must end it too, so no start
  // handshake is needed.
  waiter.request_stop();
  timedWaiter.request_stop();

  for (std::promise<bool>* pResult : {&waitResult, &waitForResult}) {
    auto future = pResult->get_future();
    ASSERT_EQ(future.wait_for(kRealBound), std::future_status::ready);
    EXPECT_FALSE(future.get());
  }
}

TEST(cAutoResetEventTest, StopRequestWinsAndLeavesTheSignal) {
  cAutoResetEvent event;
  event.Set();
  // Signal and stop are both present: the stop decides the result, and the signal must survive for
  // the last wait.
  EXPECT_FALSE(event.Wait(stoppedToken()));
  EXPECT_FALSE(event.WaitFor(1ms, stoppedToken()));
  EXPECT_TRUE(event.Wait(std::stop_token{}));
}

// The time-out itself is under test, so a short real wait is the point.
TEST(cAutoResetEventTest, WaitForGivesUpAfterItsTime) {
  cAutoResetEvent event;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.WaitFor(20ms, std::stop_token{}));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

}  // namespace
}  // namespace Brenlow::Streamer
