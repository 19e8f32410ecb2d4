#include "Streamer/platform/cSystemClock.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <future>
#include <thread>

namespace Brenlow::Streamer {
namespace {

using namespace std::chrono_literals;

TEST(cSystemClockTest, NowStartsAtTheUtcTimeAndMovesForward) {
  // Floored to the clock's own tick; otherwise a finer system time could lie after a Now() taken
  // within the same tick.
  const auto dtBefore = std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now());
  cSystemClock clock;
  const tUtcTime dtFirst = clock.Now();
  const tUtcTime dtSecond = clock.Now();
  EXPECT_GE(dtFirst, dtBefore);
  EXPECT_LT(dtFirst - dtBefore, tUtcTicks{std::chrono::seconds(5)});
  EXPECT_GE(dtSecond, dtFirst);
}

// Real time is what is under test: the sleep must last at least as long as asked.
TEST(cSystemClockTest, SleepLastsItsTimeOnBothClocks) {
  cSystemClock clock;
  const auto steadyBefore = std::chrono::steady_clock::now();
  const tUtcTime dtBefore = clock.Now();
  EXPECT_TRUE(clock.SleepFor(20ms, std::stop_token{}));
  EXPECT_GE(std::chrono::steady_clock::now() - steadyBefore, 20ms);
  EXPECT_GE(clock.Now() - dtBefore, tUtcTicks{20ms});
}

TEST(cSystemClockTest, StopRequestEndsASleepAtOnce) {
  cSystemClock clock;
  std::promise<bool> started;
  std::promise<bool> result;
  std::jthread sleeper([&](std::stop_token stopToken) {
    started.set_value(true);
    result.set_value(clock.SleepFor(std::chrono::hours(1), stopToken));
  });
  // This shows only that the thread runs. The stop may still come before SleepFor begins, which
  // must then return false as well.
  started.get_future().wait();
  sleeper.request_stop();

  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

TEST(cSystemClockTest, SleepOfNoTimeReturnsAtOnce) {
  cSystemClock clock;
  EXPECT_TRUE(clock.SleepFor(0ms, std::stop_token{}));
  EXPECT_TRUE(clock.SleepFor(-10ms, std::stop_token{}));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.SleepFor(0ms, stopped.get_token()));
  // Called on the test's own thread, so a stop that went unnoticed here would block for an hour.
  EXPECT_FALSE(clock.SleepFor(std::chrono::hours(1), stopped.get_token()));
}

// Real time is what is under test: a sleep to an instant never wakes before it.
TEST(cSystemClockTest, SleepUntilNeverWakesBeforeItsInstant) {
  cSystemClock clock;
  for (int i = 0; i < 20; ++i) {
    // Not a whole number of milliseconds, so a wait cut down to 2ms would wake early and be
    // caught.
    const tUtcTime dtDue = clock.Now() + tUtcTicks{std::chrono::microseconds(2500)};
    EXPECT_TRUE(clock.SleepUntil(dtDue, std::stop_token{}));
    EXPECT_GE(clock.Now(), dtDue);
  }
  EXPECT_TRUE(clock.SleepUntil(clock.Now() - tUtcTicks{1s}, std::stop_token{}));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.SleepUntil(clock.Now() + tUtcTicks{std::chrono::hours(1)}, stopped.get_token()));
}

// A lone wake-up held back by the kernel's default slack (50 us) makes every packet that late.
TEST(cSystemClockTest, SleepEndsTheTimerSlackOfTheSleepingThreadOnly) {
  constexpr long knLoose = 50'000;
  long nSleeper = 0, nStarter = 0;
  std::jthread([&] {
    // A new thread takes its starter's slack, which an earlier sleep here may have ended.
    ::prctl(PR_SET_TIMERSLACK, knLoose, 0, 0, 0);
    std::jthread([&] {
      cSystemClock clock;
      EXPECT_TRUE(clock.SleepFor(1ms, std::stop_token{}));
      nSleeper = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    }).join();
    nStarter = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  }).join();
  EXPECT_EQ(nSleeper, 1);
  EXPECT_EQ(nStarter, knLoose);
}

}  // namespace
}  // namespace Brenlow::Streamer
