// The log's queue: a thread that logs never waits on an output; the lines a full queue drops are
// counted and told where they were lost; an output that fails is told on the others; the end of
// the queue writes every line queued before it.
#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/platform/cManualClock.h"
#include "tools/streamer/common/cLogQueue.h"
#include "tools/streamer/common/cStderrLogger.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;

constexpr auto kBound = 30s;  // of every wait on the worker; it is never reached when all is well

// An output that takes a line only once the test has allowed it one: a terminal or a pipe that
// nobody reads until the test says so. It may also be told to fail.
class cGatedOutput final : public spdlog::sinks::sink {
public:
  void log(const spdlog::details::log_msg& msg) override {
    std::unique_lock lock(m_mutex);
    ++m_nEntered;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_asLines.size() < m_nAllowed; });
    if (m_sFailure) throw std::runtime_error(*m_sFailure);
    m_asLines.emplace_back(msg.payload.data(), msg.payload.size());
    m_cv.notify_all();
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void Allow(size_t nMore) {
    std::scoped_lock lock(m_mutex);
    m_nAllowed += nMore;
    m_cv.notify_all();
  }
  void Fail(std::optional<std::string> sFailure) {
    std::scoped_lock lock(m_mutex);
    m_sFailure = std::move(sFailure);
  }
  // Lines given to it so far, written or waiting, as the worker moves on.
  bool WaitForEntered(size_t n) { return waitFor([&] { return m_nEntered >= n; }); }
  bool WaitForLines(size_t n) { return waitFor([&] { return m_asLines.size() >= n; }); }
  std::vector<std::string> Lines() {
    std::scoped_lock lock(m_mutex);
    return m_asLines;
  }

private:
  template <typename tCondition>
  bool waitFor(tCondition condition) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kBound, condition);
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_nAllowed = 0;
  size_t m_nEntered = 0;
  std::optional<std::string> m_sFailure;
  std::vector<std::string> m_asLines;
};

std::string notice(tUtcTime, eLevel eWhich, std::string_view sMessage) {
  return cStderrLogger::levelName(eWhich) + " " + std::string(sMessage);
}

std::string dropped(int n) {
  return "WARNING " + std::to_string(n) + " log line(s) dropped: the log could not be written as fast as lines came";
}

class logQueueTest : public testing::Test {
protected:
  std::unique_ptr<cLogQueue> makeQueue(size_t nLines, bool bWaitWhenFull = false) {
    return std::make_unique<cLogQueue>(std::vector<std::shared_ptr<spdlog::sinks::sink>>{m_pOutput}, notice,
                                       cLogQueueSettings{.nLines = nLines, .bWaitWhenFull = bWaitWhenFull}, m_pClock);
  }

  // Pushes the lines on a thread of their own; false when that thread is still pushing after the
  // bound, i.e. it waited on the output.
  static bool pushWithoutWaiting(cLogQueue& queue, const std::vector<std::string>& asLines) {
    auto pushed = std::async(std::launch::async, [&] {
      for (const std::string& sLine : asLines) queue.Push(sLine);
    });
    return pushed.wait_for(kBound) == std::future_status::ready;
  }

  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  std::shared_ptr<cGatedOutput> m_pOutput = std::make_shared<cGatedOutput>();
};

TEST_F(logQueueTest, AFullQueueDropsItsOldestLinesWithoutWaitingAndSaysHowManyWhereTheyWere) {
  auto pQueue = makeQueue(4);
  pQueue->Push("0");
  ASSERT_TRUE(m_pOutput->WaitForEntered(1));  // the worker holds line 0 and waits on the output
  ASSERT_TRUE(pushWithoutWaiting(*pQueue, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(pQueue->get_DroppedLines(), 6u);
  m_pOutput->Allow(100);
  pQueue.reset();
  EXPECT_EQ(m_pOutput->Lines(), (std::vector<std::string>{"0", dropped(6), "7", "8", "9", "10"}));
}

TEST_F(logQueueTest, TellsDropsAtMostOnceASecondAndWhatIsLeftToTellAtTheEnd) {
  auto pQueue = makeQueue(2);
  // Each round: one line held by the output, three behind it in a queue of two, so one dropped.
  const auto dropOne = [&](const std::string& sHeld, std::vector<std::string> asBehind, size_t nEntered) {
    pQueue->Push(sHeld);
    return m_pOutput->WaitForEntered(nEntered) && pushWithoutWaiting(*pQueue, asBehind);
  };
  ASSERT_TRUE(dropOne("a", {"b", "c", "d"}, 1));
  m_pOutput->Allow(4);
  ASSERT_TRUE(m_pOutput->WaitForLines(4));
  m_pClock->Advance(500ms);
  ASSERT_TRUE(dropOne("e", {"f", "g", "h"}, 5));
  m_pOutput->Allow(3);  // no report yet: half a second since the last
  ASSERT_TRUE(m_pOutput->WaitForLines(7));
  m_pClock->Advance(600ms);
  pQueue->Push("i");
  m_pOutput->Allow(2);
  ASSERT_TRUE(m_pOutput->WaitForLines(9));
  ASSERT_TRUE(dropOne("j", {"k", "l", "m"}, 10));
  m_pOutput->Allow(100);
  pQueue.reset();
  EXPECT_EQ(m_pOutput->Lines(), (std::vector<std::string>{"a", dropped(1), "c", "d", "e", "g", "h", dropped(1), "i", "j",
                                                          "l", "m", dropped(1)}));
}

TEST_F(logQueueTest, ARenderThatWaitsWhenFullLosesNoLine) {
  auto pQueue = makeQueue(4, true);
  std::vector<std::string> asLines;
  for (int n = 0; n < 40; ++n) asLines.push_back(std::to_string(n));
  std::mutex mutex;
  std::condition_variable cv;
  size_t nPushed = 0;
  std::jthread pusher([&] {
    for (const std::string& sLine : asLines) {
      pQueue->Push(sLine);
      std::scoped_lock lock(mutex);
      ++nPushed;
      cv.notify_all();
    }
  });
  {
    // One line in the output and four queued: the queue is full while the output takes nothing.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return nPushed >= 5; }));
  }
  m_pOutput->Allow(1000);
  pusher.join();
  EXPECT_EQ(pQueue->get_DroppedLines(), 0u);
  pQueue.reset();
  EXPECT_EQ(m_pOutput->Lines(), asLines);
}

TEST_F(logQueueTest, ItsEndWritesEveryLineQueuedBefore) {
  auto pQueue = makeQueue(256);
  std::vector<std::string> asLines;
  for (int n = 0; n < 200; ++n) asLines.push_back("line " + std::to_string(n));
  for (const std::string& sLine : asLines) pQueue->Push(sLine);
  m_pOutput->Allow(1000);
  pQueue.reset();
  EXPECT_EQ(m_pOutput->Lines(), asLines);
}

TEST_F(logQueueTest, AFailingOutputIsToldOnTheOthersOnceAndAgainWhenItWorks) {
  const auto pFailing = std::make_shared<cGatedOutput>();
  pFailing->Allow(1000);
  m_pOutput->Allow(1000);
  auto pQueue = std::make_unique<cLogQueue>(std::vector<std::shared_ptr<spdlog::sinks::sink>>{pFailing, m_pOutput}, notice,
                                            cLogQueueSettings{}, m_pClock);
  pFailing->Fail("No space left on device");
  pQueue->Push("1");
  pQueue->Push("2");
  ASSERT_TRUE(m_pOutput->WaitForLines(3));
  pFailing->Fail(std::nullopt);
  pQueue->Push("3");
  pQueue.reset();
  const std::string sBack = "WARNING a log output works again; 2 line(s) were lost to it";
  EXPECT_EQ(m_pOutput->Lines(),
            (std::vector<std::string>{"FAILURE a log output failed; its lines are lost until it works again: No space left on device",
                                      "1", "2", sBack, "3"}));
  EXPECT_EQ(pFailing->Lines(), (std::vector<std::string>{"3", sBack}));
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
