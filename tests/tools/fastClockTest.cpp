// The fast clock of `play --fast`: its time moves only once no participant is at work, and then
// to the earliest sleeper's deadline, waking that one.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

using namespace std::chrono_literals;
using eWake = cFastClock::eWake;

// The expected times below are all offsets from this instant, so only differences from it matter
// to the tests.
const tUtcTime kdtStart = tUtcTime(tUtcTicks(638'000'000'000'000'000));

// Who woke at what stream time, in the order they woke.
class cWakeLog {
public:
  // Stores whole milliseconds since kdtStart, so an entry can be compared with a plain literal: a
  // wake at kdtStart + 100ms becomes {sWho, 100}. The lock is needed because several test threads
  // add to one log.
  void Add(const char* sWho, tUtcTime dtAt) {
    std::scoped_lock lock(m_mutex);
    m_aEntries.emplace_back(sWho, std::chrono::duration_cast<std::chrono::milliseconds>(dtAt - kdtStart).count());
  }
  // Hands out a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::pair<std::string, int64_t>> Entries() {
    std::scoped_lock lock(m_mutex);
    return m_aEntries;
  }

private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, int64_t>> m_aEntries;
};

TEST(cFastClockTest, ALoneSleeperMovesTheTimeByExactlyItsSleeps) {
  cFastClock clock(kdtStart);
  const auto nMe = clock.AddParticipant(true);
  clock.BindThisThread(nMe);
  // A thousand sleeps of 2 ms bring the time to exactly 2000 ms, so the deadline of 2500 ms that
  // follows is still ahead and moves the time by another 500 ms.
  for (int n = 0; n < 1000; ++n) ASSERT_TRUE(clock.SleepFor(2ms, {}));
  EXPECT_TRUE(clock.SleepUntil(kdtStart + 2500ms, {}));
  EXPECT_TRUE(clock.SleepUntil(kdtStart + 1000ms, {}));  // in the past: at once, the time stays
  EXPECT_EQ(clock.Now(), kdtStart + 2500ms);
}

TEST(cFastClockTest, TheTimeWaitsForEveryParticipantAndWakesTheEarliestSleeperFirst) {
  cFastClock clock(kdtStart);
  cWakeLog log;
  // Both participants are added, at work, before the second thread starts. Were the thread to add
  // itself, this one could be alone on the clock for a while and run through its sleeps before the
  // other's first one.
  const auto nMain = clock.AddParticipant(true);
  const auto nOther = clock.AddParticipant(true);
  clock.BindThisThread(nMain);
  std::jthread other([&] {
    clock.BindThisThread(nOther);
    clock.SleepFor(100ms, {});
    log.Add("other", clock.Now());
    clock.SleepFor(100ms, {});
    log.Add("other", clock.Now());
    // A participant that woke counts as at work until it sleeps, waits or is removed. Without this
    // call the main thread's last sleep, from 150 to 650 ms, could not end.
    clock.RemoveParticipant(nOther);
  });
  // The other thread's first sleep cannot end while this one is at work.
  clock.SleepFor(50ms, {});
  log.Add("main", clock.Now());
  clock.SleepFor(100ms, {});
  log.Add("main", clock.Now());
  clock.SleepFor(500ms, {});
  log.Add("main", clock.Now());
  other.join();
  const std::vector<std::pair<std::string, int64_t>> aExpected{
      {"main", 50}, {"other", 100}, {"main", 150}, {"other", 200}, {"main", 650}};
  EXPECT_EQ(log.Entries(), aExpected);
}

TEST(cFastClockTest, AmongSleepersDueAtOneInstantTheFirstAddedWakesFirst) {
  cFastClock clock(kdtStart);
  cWakeLog log;
  const auto nFirst = clock.AddParticipant(true);
  const auto nSecond = clock.AddParticipant(true);
  // This thread may well reach its sleep before the main one does. The order of the wakes must
  // come from the order of AddParticipant, not from who slept first.
  std::jthread second([&] {
    clock.BindThisThread(nSecond);
    clock.SleepUntil(kdtStart + 1s, {});
    log.Add("second", clock.Now());
  });
  clock.BindThisThread(nFirst);
  clock.SleepUntil(kdtStart + 1s, {});
  log.Add("first", clock.Now());
  // The first sleeper is at work again once it has woken, which holds back the second although its
  // deadline is reached. It must be set waiting before the join, or the join would never return.
  clock.SetWaiting(nFirst);
  second.join();
  const std::vector<std::pair<std::string, int64_t>> aExpected{{"first", 1000}, {"second", 1000}};
  EXPECT_EQ(log.Entries(), aExpected);
}

TEST(cFastClockTest, AWaitingParticipantLetsTheTimeMoveUntilItIsBusyAgain) {
  cFastClock clock(kdtStart);
  const auto nMain = clock.AddParticipant(true);
  const auto nWaiter = clock.AddParticipant(true);
  clock.BindThisThread(nMain);
  // It was added as at work and no thread runs for it, so it would block the sleep below until set
  // waiting.
  clock.SetWaiting(nWaiter);
  EXPECT_TRUE(clock.SleepFor(3s, {}));  // nobody else at work: at once
  EXPECT_EQ(clock.Now(), kdtStart + 3s);
  clock.SetBusy(nWaiter);
  std::promise<tUtcTime> woke;
  std::jthread sleeper([&] {
    const auto nSleeper = clock.AddParticipant(true);
    clock.BindThisThread(nSleeper);
    clock.SleepFor(1s, {});
    woke.set_value(clock.Now());
  });
  std::future<tUtcTime> wokeAt = woke.get_future();
  // This thread is about to block on a future, which the clock knows nothing of, so it says itself
  // that it is not at work. From here only nWaiter holds the time.
  clock.SetWaiting(nMain);
  EXPECT_EQ(wokeAt.wait_for(100ms), std::future_status::timeout);  // the waiter is at work again
  clock.SetWaiting(nWaiter);
  // The bounds given to wait_for are real time, while the sleeper's second is stream time: 3 s
  // already passed plus 1 s gives the 4 s expected below.
  ASSERT_EQ(wokeAt.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(wokeAt.get(), kdtStart + 4s);
}

TEST(cFastClockTest, AwaitEndsAtItsDeadlineOnAWakeAndOnAStall) {
  cFastClock clock(kdtStart);
  const auto nController = clock.AddParticipant(true);
  // Added as not at work, so it does not keep the time from moving to the first Await's deadline.
  const auto nOther = clock.AddParticipant(false);
  clock.BindThisThread(nController);
  EXPECT_EQ(clock.Await(nController, kdtStart + 5s, true, {}), eWake::eDeadline);
  EXPECT_EQ(clock.Now(), kdtStart + 5s);
  clock.Wake(nController);  // before the Await: not lost
  EXPECT_EQ(clock.Await(nController, std::nullopt, false, {}), eWake::eWoken);
  // Nobody at work or asleep: with bEndOnStall the wait ends at once.
  EXPECT_EQ(clock.Await(nController, std::nullopt, true, {}), eWake::eStalled);
  std::jthread waker([&] {
    clock.SetBusy(nOther);
    clock.Wake(nController);
  });
  // Either thread may come first. If the waker does, the wake is kept or nOther at work holds the
  // time until it arrives; if the Await does, nobody is at work and the time may go straight to
  // the deadline. Both outcomes are right, so the check accepts either.
  EXPECT_EQ(clock.Await(nController, kdtStart + 1h, false, {}) == eWake::eWoken ||
                clock.Now() == kdtStart + 1h,
            true);
  waker.join();
}

TEST(cFastClockTest, AStopEndsASleepAndRunFreeEndsEveryWait) {
  cFastClock clock(kdtStart);
  const auto nMain = clock.AddParticipant(true);
  clock.BindThisThread(nMain);
  std::stop_source stopSource;
  std::promise<bool> slept;
  std::jthread sleeper([&] {
    const auto nSleeper = clock.AddParticipant(true);
    clock.BindThisThread(nSleeper);
    slept.set_value(clock.SleepFor(10s, stopSource.get_token()));
  });
  std::future<bool> result = slept.get_future();
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);  // this thread is at work
  stopSource.request_stop();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  // SleepFor returns false when a stop ended it, and the time stays where it was, since the
  // sleep's deadline was never reached.
  EXPECT_FALSE(result.get());
  EXPECT_EQ(clock.Now(), kdtStart);
  sleeper.join();

  const auto nHeld = clock.AddParticipant(true);  // at work for good
  clock.RunFree();
  // nHeld is still at work and would block this sleep on a clock that does not run free. After
  // RunFree it still returns true and moves the time by its full length.
  EXPECT_TRUE(clock.SleepFor(7s, {}));
  EXPECT_EQ(clock.Now(), kdtStart + 7s);
  (void)nHeld;
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
