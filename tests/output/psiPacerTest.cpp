// The shared PSI pacer: its instants lie on one 100 ms grid, every subscriber sees each of them,
// and a subscription that ended is never called again, also while ticks run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/testFiles.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/output/cPsiPacer.h"
#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool {
namespace {

using namespace std::chrono_literals;
using tSteady = cPsiPacer::tSteady;
constexpr auto kBound = 30s;  // real time, generous: a loaded or sanitized machine is slow

// The instants one subscriber saw, and a way to wait for the n-th.
struct cSeen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<tSteady::time_point> aInstants;
  void Add(tSteady::time_point instant) {
    std::scoped_lock lock(mutex);
    aInstants.push_back(instant);
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kBound, [&] { return aInstants.size() >= n; });
  }
  size_t Count() {
    std::scoped_lock lock(mutex);
    return aInstants.size();
  }
};

TEST(psiPacerTest, EverySubscriberSeesTheSameInstantsOnOneGrid) {
  cPsiPacer pacer;
  const tSteady::time_point first = pacer.InstantAfter(tSteady::now());
  EXPECT_EQ(pacer.InstantAfter(first - 1ns), first);
  EXPECT_EQ(pacer.InstantAfter(first), first + 100ms);

  cSeen a, b;
  auto subA = pacer.Subscribe([&](tSteady::time_point t) { a.Add(t); });
  auto subB = pacer.Subscribe([&](tSteady::time_point t) { b.Add(t); });
  ASSERT_TRUE(a.WaitFor(4) && b.WaitFor(4));
  subA.Reset();
  const size_t nAfterReset = a.Count();
  // B goes on, A is never called again.
  const size_t nB = b.Count();
  ASSERT_TRUE(b.WaitFor(nB + 2));
  EXPECT_EQ(a.Count(), nAfterReset);
  subB.Reset();

  std::scoped_lock lockA(a.mutex), lockB(b.mutex);
  for (const auto& aInstants : {a.aInstants, b.aInstants}) {
    for (size_t i = 0; i < aInstants.size(); ++i) {
      EXPECT_EQ((aInstants[i] - first) % 100ms, 0ns) << "instant " << i << " is off the grid";
      EXPECT_GE(aInstants[i], first);
      if (i > 0) {
        EXPECT_GT(aInstants[i], aInstants[i - 1]);
      }
    }
  }
  // Both saw the instants they shared as the same instants.
  for (const auto& t : a.aInstants)
    EXPECT_NE(std::find(b.aInstants.begin(), b.aInstants.end(), t), b.aInstants.end());
}

TEST(psiPacerTest, SubscriptionsComeAndGoWhileTicksRun) {
  // A subscriber ended while the pacer may be calling it: under the sanitizers a call after the
  // end, or a race on the list, is a report.
  cPsiPacer pacer;
  cSeen steady;
  auto keep = pacer.Subscribe([&](tSteady::time_point t) { steady.Add(t); });
  const auto deadline = tSteady::now() + kBound;
  while (steady.Count() < 3 && tSteady::now() < deadline) {
    auto pCounter = std::make_unique<std::atomic<int>>(0);
    auto sub = pacer.Subscribe([p = pCounter.get()](tSteady::time_point) { p->fetch_add(1); });
    std::this_thread::yield();
    sub.Reset();
    pCounter.reset();  // freed: a later call would touch freed memory
  }
  EXPECT_GE(steady.Count(), 3U);
}

// A stage on the shared pacer sends its PAT and PMT with no data at all, with counters that
// run on, and stops touching the file once finished.
TEST(psiPacerTest, AStageOnThePacerSendsItsTablesWithoutData) {
  const Brenlow::Streamer::Testing::cTempDir scratch;
  const std::filesystem::path file = scratch / "pacer.ts";
  auto pPacer = std::make_shared<cPsiPacer>();
  cOutputOptions options;
  options.sTarget = file.string();
  options.pPsiPacer = pPacer;
  cTransportDescription description;
  description.nDataPid = 1001;
  description.nPacketsPerModule = 4;
  const auto fileSize = [&] {
    std::error_code error;
    const auto n = std::filesystem::file_size(file, error);
    return error ? 0 : n;
  };
  {
    cOutputStage stage(options, eBackend::eMpeg, description, std::make_shared<cSystemClock>());
    const auto deadline = tSteady::now() + kBound;
    // Three pairs: the one at the start and two on the grid.
    while (fileSize() < 6 * knTsPacketSize && tSteady::now() < deadline) std::this_thread::sleep_for(10ms);
    stage.Finish();
  }
  const auto nFinished = fileSize();
  ASSERT_GE(nFinished, 6 * knTsPacketSize);
  ASSERT_EQ(nFinished % knTsPacketSize, 0U);
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> aBytes{std::istreambuf_iterator<char>(in), {}};
  for (size_t i = 0; i + knTsPacketSize <= aBytes.size(); i += knTsPacketSize) {
    const size_t nPair = i / knTsPacketSize / 2;
    const int nPid = ((aBytes[i + 1] & 0x1F) << 8) | aBytes[i + 2];
    EXPECT_EQ(nPid, (i / knTsPacketSize) % 2 == 0 ? 0 : 0x100) << "packet " << i / knTsPacketSize;
    EXPECT_EQ(aBytes[i + 3] & 0x0F, nPair % 16) << "continuity counter of packet " << i / knTsPacketSize;
  }
  // The pacer lives on; the finished stage is off it.
  cSeen seen;
  auto sub = pPacer->Subscribe([&](tSteady::time_point t) { seen.Add(t); });
  ASSERT_TRUE(seen.WaitFor(2));
  EXPECT_EQ(fileSize(), nFinished);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
