#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/platform/cManualClock.h"
#include "Streamer/platform/errors.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/cSegmentedProduction.h"
#include "tests/support/cTestStreamer.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kId = 7;
constexpr int kRounds = 3;
constexpr int kControllerThreads = 2;
constexpr int kPlaytimeThreads = 2;
constexpr int kControllerIterations = 1000;
// Generous enough for a sanitizer build on a loaded machine; a deadlock never ends.
constexpr auto kWholeTestBound = std::chrono::seconds(240);

// Ends the process when the test has not finished in time: a deadlocked thread cannot be joined,
// and a hang would only end with the test runner's own time-out.
class cWatchdog {
public:
  cWatchdog()
      : m_thread([this](std::stop_token stopToken) {
          std::unique_lock lock(m_mutex);
          if (m_cv.wait_for(lock, stopToken, kWholeTestBound, [] { return false; }) || stopToken.stop_requested())
            return;
          std::fprintf(stderr, "cStreamerStressTest: no end after %lld s; a deadlock?\n",
                       static_cast<long long>(kWholeTestBound.count()));
          std::abort();
        }) {}

private:
  std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::jthread m_thread;
};

TEST(cStreamerStressTest, ConcurrentControlCallsNeverDeadlockOverlapOrSendAfterStop) {
  cWatchdog watchdog;
  cTempDir dir;
  cSegmentedProduction::Write(dir.Path(), kId, cSegmentedProduction::SegmentCommands(300, 10), true);
  std::filesystem::create_directory(dir.Path() / "live");
  cSegmentedProduction::WriteLiveData(dir.Path() / "live", "news", 1000, 3);
  const std::string sLiveDir = (dir.Path() / "live").string() + "/";

  auto pClock = std::make_shared<cManualClock>();
  auto pLogger = std::make_shared<cCapturingLogger>();
  cPacketCapture capture(pClock);
  std::atomic<bool> bStopReturned{false};
  std::atomic<int> nSentAfterStop{0};
  capture.m_onPacket = [&](size_t) {
    if (bStopReturned) ++nSentAfterStop;
  };
  auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", cSegmentedProduction::kPacketSize,
                                                   cSegmentedProduction::kHeaderSize);
  pStreamer->set_Clock(pClock);
  pStreamer->set_Logger(pLogger);
  pStreamer->set_Platform("Motorola");
  pStreamer->m_delegateSendPacketToOutput = capture.Callback();
  pStreamer->SetContentDirectory(kId, dir.Text());
  pStreamer->CueContent(kId);
  cStreamer& streamer = *pStreamer;

  std::atomic<int> nUnexpectedErrors{0};
  std::atomic<int> nRefused{0};
  // Runs one host call; a refusal of the live pause is expected, anything else is a fault.
  auto call = [&](auto&& fn) {
    try {
      fn();
    } catch (const cInvalidOperationError&) {
      ++nRefused;
    } catch (const std::exception& error) {
      ++nUnexpectedErrors;
      ADD_FAILURE() << "unexpected error: " << error.what();
    }
  };

  for (int nRound = 0; nRound < kRounds; ++nRound) {
    bStopReturned = false;
    streamer.PlayContent(kId, nRound == 1);

    // The clock moves on whenever something sleeps on it, by random steps.
    std::jthread driver([&, nRound](std::stop_token stopToken) {
      std::mt19937 random(1000u + static_cast<unsigned>(nRound));
      std::uniform_int_distribution<int> step(50, 2500);
      while (!stopToken.stop_requested())
        if (pClock->WaitForSleepers(1, 1ms)) pClock->Advance(std::chrono::milliseconds(step(random)));
    });

    std::atomic<int> nControllersLeft{kControllerThreads};
    std::vector<std::jthread> hosts;
    for (int t = 0; t < kControllerThreads; ++t) {
      hosts.emplace_back([&, t, nRound] {
        std::mt19937 random(static_cast<unsigned>(nRound * 100 + t));
        std::uniform_int_distribution<int> op(0, 11);
        std::uniform_int_distribution<int> time(-1, 3000);
        for (int i = 0; i < kControllerIterations; ++i) {
          switch (op(random)) {
            case 0: call([&] { streamer.Pause(true); }); break;
            case 1: call([&] { streamer.Pause(false); }); break;
            case 2: call([&] { streamer.Pause(true, time(random)); }); break;
            case 3: call([&] { streamer.Pause(false, time(random)); }); break;
            case 4: case 5: case 6: call([&] { streamer.Resume(); }); break;
            case 7: call([&] { streamer.PauseContent(kId); }); break;
            case 8: call([&] { streamer.ResumeContent(kId); }); break;
            case 9: call([&] { streamer.Skip(kId, time(random) - 1000); }); break;
            case 10: call([&] { streamer.SendLiveData(kId, sLiveDir, "news"); }); break;
            default: call([&] { (void)streamer.IsPaused(); (void)streamer.get_IsPlaying(); }); break;
          }
        }
        --nControllersLeft;
      });
    }
    // Playtime calls go on while the live pauses run, so a thread waiting for a resume never
    // holds a hiding pause up for its whole bound.
    for (int t = 0; t < kPlaytimeThreads; ++t) {
      hosts.emplace_back([&, t, nRound] {
        std::mt19937 random(static_cast<unsigned>(nRound * 100 + 50 + t));
        std::uniform_int_distribution<int> op(0, 7);
        std::uniform_int_distribution<int> skip(-2000, 4000);
        std::uniform_int_distribution<int> pace(0, 1500);
        for (int i = 0; i < 1'000'000 && nControllersLeft > 0; ++i) {
          switch (op(random)) {
            case 0: call([&] { streamer.PauseContent(kId); }); break;
            case 1: case 2: case 3: call([&] { streamer.ResumeContent(kId); }); break;
            case 4: call([&] { streamer.PrepareToPause(kId); }); break;
            case 5: call([&] { streamer.Skip(kId, skip(random)); }); break;
            default: call([&] { streamer.SendLiveData(kId, sLiveDir, "news"); }); break;
          }
          // Paced in stream time, so the production lasts the whole storm.
          pClock->SleepFor(std::chrono::milliseconds(pace(random)), {});
        }
      });
    }
    for (auto& host : hosts) host.join();

    streamer.StopContent(kId);
    bStopReturned = true;
    EXPECT_FALSE(streamer.get_IsPlaying());
    // Pending timers fire now; with the play stopped none of them may send.
    for (int i = 0; i < 10; ++i) pClock->Advance(1000ms);
    driver.request_stop();
    driver.join();

    EXPECT_EQ(nSentAfterStop.load(), 0) << "round " << nRound;
    EXPECT_FALSE(capture.m_bOverlapSeen) << "round " << nRound;
    const auto aPackets = capture.Bytes();
    for (size_t i = 0; i < aPackets.size(); ++i) {
      cSegmentedProduction::cSent sent{};
      EXPECT_TRUE(cSegmentedProduction::Decode(aPackets[i], sent)) << "round " << nRound << " module " << i;
    }
    capture.Clear();
  }
  EXPECT_EQ(nUnexpectedErrors.load(), 0);
  // A pause may be left in force; the destructor must still end every thread.
  pStreamer.reset();
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
