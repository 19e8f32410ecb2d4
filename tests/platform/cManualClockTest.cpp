/*
 * Drives a clock whose time stands still until Advance is called, with real threads sleeping on
 * it. Tests with a sleeping thread first wait until WaitForSleepers sees it registered, then
 * advance, then collect the result through a future. That order matters: a sleep that begins after
 * the advance counts its deadline from the later time and would not be due. Clock time is exact,
 * so wake times are compared for equality, while real time only bounds how long a broken test may
 * hang.
 */
#include "Streamer/platform/cManualClock.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {
namespace {

using namespace std::chrono_literals;

constexpr auto kRealBound = 20s;

// A fixed instant, so that expected times are exact sums and do not depend on the real date.
const tUtcTime kStart{std::chrono::sys_days{std::chrono::year{2030} / std::chrono::March / 4}};

// A thread that sleeps once on the clock and reports the result and the time it woke at.
class cSleeper {
public:
  // The sleep starts with construction, on the thread's own stop token, which is how RequestStop
  // can end it.
  cSleeper(cManualClock& clock, std::chrono::milliseconds duration)
      : m_result(m_promise.get_future()),
        m_thread([this, &clock, duration](std::stop_token stopToken) {
          const bool bTimeCame = clock.SleepFor(duration, stopToken);
          // Written before set_value, so whoever has seen the future ready can read m_dtWoke
          // without a lock.
          m_dtWoke = clock.Now();
          m_promise.set_value(bTimeCame);
        }) {}

  bool HasWoken() const { return m_result.wait_for(0s) == std::future_status::ready; }

  // The result of SleepFor; fails the test when it does not come within the real-time bound.
  bool Result() {
    if (m_result.wait_for(kRealBound) != std::future_status::ready) {
      ADD_FAILURE() << "the sleeper did not wake";
      return false;
    }
    // get() empties the future, so call Result once, and HasWoken only before it.
    return m_result.get();
  }

  // Meaningful only once the result is known to be there; until then the thread may still be
  // writing the time.
  tUtcTime WokeAt() const { return m_dtWoke; }
  void RequestStop() { m_thread.request_stop(); }

private:
  std::promise<bool> m_promise;
  std::future<bool> m_result;
  tUtcTime m_dtWoke{};
  // Declared last: the thread starts when the promise and the wake time already exist, and its
  // destructor requests a stop and joins before they are destroyed.
  std::jthread m_thread;
};

TEST(cManualClockTest, TimeMovesOnlyByAdvance) {
  cManualClock clock(kStart);
  EXPECT_EQ(clock.Now(), kStart);
  clock.Advance(1500ms);
  clock.Advance(0ms);
  EXPECT_EQ(clock.Now(), kStart + 1500ms);
  // A step back is refused and must leave the time as it was.
  EXPECT_THROW(clock.Advance(-1ms), cArgumentError);
  EXPECT_EQ(clock.Now(), kStart + 1500ms);

  cManualClock defaultClock;
  EXPECT_EQ(defaultClock.Now(), cManualClock().Now());
}

TEST(cManualClockTest, SleeperWakesWhenAdvanceReachesItsDeadlineAndNotBefore) {
  cManualClock clock(kStart);
  cSleeper sleeper(clock, 2000ms);
  ASSERT_TRUE(clock.WaitForSleepers(1, kRealBound));

  // 1999 of the 2000 milliseconds: one short of the deadline, so the sleeper must still be
  // counted.
  clock.Advance(1999ms);
  EXPECT_EQ(clock.get_Sleepers(), 1u);
  EXPECT_FALSE(sleeper.HasWoken());

  clock.Advance(1ms);
  EXPECT_EQ(clock.get_Sleepers(), 0u);  // taken out by Advance itself, before the sleeper runs
  EXPECT_TRUE(sleeper.Result());
  EXPECT_EQ(sleeper.WokeAt(), kStart + 2000ms);
}

TEST(cManualClockTest, SleepUntilWakesAtItsInstantOrAtOnceWhenItHasPassed) {
  cManualClock clock(kStart);
  std::promise<bool> result;
  std::jthread sleeper([&](std::stop_token stopToken) {
    result.set_value(clock.SleepUntil(kStart + 1500ms, stopToken));
  });
  ASSERT_TRUE(clock.WaitForSleepers(1, kRealBound));
  clock.Advance(1499ms);
  EXPECT_EQ(clock.get_Sleepers(), 1u);
  clock.Advance(1ms);
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(kRealBound), std::future_status::ready);
  EXPECT_TRUE(future.get());

  // The clock stands at kStart + 1500ms, so this instant has passed. The call runs on the test's
  // own thread, where a real sleep would hang, as nothing else advances the clock.
  EXPECT_TRUE(clock.SleepUntil(kStart, std::stop_token{}));
  EXPECT_EQ(clock.get_Sleepers(), 0u);
}

TEST(cManualClockTest, DeadlineCountsFromWhenTheSleepBegan) {
  cManualClock clock(kStart);
  cSleeper first(clock, 2000ms);
  ASSERT_TRUE(clock.WaitForSleepers(1, kRealBound));
  clock.Advance(1000ms);
  cSleeper second(clock, 2000ms);
  ASSERT_TRUE(clock.WaitForSleepers(2, kRealBound));

  // The clock now reads 2000ms: first is due, but second began at 1000ms and is due at 3000ms.
  clock.Advance(1000ms);
  EXPECT_TRUE(first.Result());
  EXPECT_EQ(clock.get_Sleepers(), 1u);
  EXPECT_FALSE(second.HasWoken());

  clock.Advance(1000ms);
  EXPECT_TRUE(second.Result());
  EXPECT_EQ(second.WokeAt(), kStart + 3000ms);
}

TEST(cManualClockTest, OneAdvanceWakesEverySleeperThatIsDue) {
  cManualClock clock(kStart);
  cSleeper shortSleep(clock, 1000ms);
  cSleeper longerSleep(clock, 1500ms);
  cSleeper notDue(clock, 3000ms);
  ASSERT_TRUE(clock.WaitForSleepers(3, kRealBound));

  clock.Advance(2000ms);
  EXPECT_EQ(clock.get_Sleepers(), 1u);  // the two due ones are out before Advance returns
  EXPECT_TRUE(shortSleep.Result());
  EXPECT_TRUE(longerSleep.Result());
  EXPECT_FALSE(notDue.HasWoken());

  // The clock stays at 2000ms, short of the 3000ms deadline, so only a stop can end this sleep.
  notDue.RequestStop();
  EXPECT_FALSE(notDue.Result());
}

// A loop that sleeps again at once must never let WaitForSleepers see its previous sleep:
// otherwise the next Advance comes before the new sleep and the loop hangs.
TEST(cManualClockTest, AdvanceTakesDueSleepersOutOfTheCountBeforeItReturns) {
  cManualClock clock(kStart);
  constexpr int kRounds = 50;
  std::promise<int> roundsDone;
  std::future<int> result = roundsDone.get_future();
  // A stop ends the loop early, so a failed assertion below still lets the thread be joined.
  std::jthread loop([&](std::stop_token stopToken) {
    int nRounds = 0;
    while (nRounds < kRounds && clock.SleepFor(2000ms, stopToken)) ++nRounds;
    roundsDone.set_value(nRounds);
  });

  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(clock.WaitForSleepers(1, kRealBound)) << "round " << i;
    clock.Advance(2000ms);
  }
  ASSERT_EQ(result.wait_for(kRealBound), std::future_status::ready);
  EXPECT_EQ(result.get(), kRounds);
  EXPECT_EQ(clock.Now(), kStart + kRounds * 2000ms);
}

TEST(cManualClockTest, StopRequestEndsASleepAtOnce) {
  cManualClock clock(kStart);
  cSleeper sleeper(clock, 3'600'000ms);
  ASSERT_TRUE(clock.WaitForSleepers(1, kRealBound));

  sleeper.RequestStop();
  EXPECT_FALSE(sleeper.Result());
  // A sleep ended by a stop does not move the clock.
  EXPECT_EQ(sleeper.WokeAt(), kStart);
  EXPECT_EQ(clock.get_Sleepers(), 0u);
}

TEST(cManualClockTest, SleepOfNoTimeReturnsAtOnceWithoutCountingAsSleeper) {
  cManualClock clock(kStart);
  EXPECT_TRUE(clock.SleepFor(0ms, std::stop_token{}));
  EXPECT_TRUE(clock.SleepFor(-5ms, std::stop_token{}));

  std::stop_source stopped;
  stopped.request_stop();
  // The stop is looked at even when there is no time to sleep, so it turns true into false.
  EXPECT_FALSE(clock.SleepFor(0ms, stopped.get_token()));
  EXPECT_FALSE(clock.SleepFor(1000ms, stopped.get_token()));
  EXPECT_EQ(clock.get_Sleepers(), 0u);
  EXPECT_EQ(clock.Now(), kStart);
}

TEST(cManualClockTest, WaitForSleepersCountsAndTimesOut) {
  cManualClock clock(kStart);
  // The time-out itself is under test here, so a short real wait is the point.
  EXPECT_FALSE(clock.WaitForSleepers(1, 10ms));
  // Zero sleepers are there already, so even a zero time-out succeeds.
  EXPECT_TRUE(clock.WaitForSleepers(0, 0ms));

  // Held by pointer because each thread keeps its sleeper's address, which a growing vector of
  // plain objects would change.
  std::vector<std::unique_ptr<cSleeper>> sleepers;
  for (int i = 1; i <= 3; ++i) {
    sleepers.push_back(std::make_unique<cSleeper>(clock, 1000ms));
    ASSERT_TRUE(clock.WaitForSleepers(static_cast<size_t>(i), kRealBound));
  }
  EXPECT_EQ(clock.get_Sleepers(), 3u);
  EXPECT_FALSE(clock.WaitForSleepers(4, 10ms));

  // The clock has not moved since the first sleeper began, so all three share one deadline.
  clock.Advance(1000ms);
  EXPECT_EQ(clock.get_Sleepers(), 0u);
  for (auto& pSleeper : sleepers) EXPECT_TRUE(pSleeper->Result());
}

}  // namespace
}  // namespace Brenlow::Streamer
