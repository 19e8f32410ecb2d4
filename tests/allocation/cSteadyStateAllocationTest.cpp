// A play in steady state allocates nothing on its send thread, with a logger that takes every
// level and an observer set, on each back end. This program counts allocations with a global
// operator new of its own.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "Streamer/Streamer.h"
#include "bench/countingNew.h"
#include "tests/support/testFiles.h"
#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Testing {
namespace {

using Bench::allocationsOfThisThread;

constexpr size_t kModules = 40;

// Notes the send thread's allocation count at each module's pacing line; allocates nothing.
class cCountingLogger : public IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel /*eLevel*/, const std::string& sMessage) override {
    ++m_nLines;
    if (sMessage.starts_with("Time: ") && m_nCounts < m_anCounts.size())
      m_anCounts[m_nCounts++] = allocationsOfThisThread();
  }
  std::array<uint64_t, kModules> m_anCounts{};
  size_t m_nCounts = 0;  // the send thread's only
  std::atomic<size_t> m_nLines{0};
};

class cCountingObserver : public IStreamerObserver {
public:
  void OnModuleOnAir(const cModuleOnAir& /*module*/) override { ++m_nModules; }
  void OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string&) override {
    m_eEnd = eEnd;
    m_bEnded = true;
    m_bEnded.notify_all();
  }
  std::atomic<size_t> m_nModules{0};
  std::atomic<bool> m_bEnded{false};
  std::atomic<int32_t> m_eEnd{-1};
};

struct cBackEndCase {
  const char* sName;
  std::string sSuffix;
  int32_t nModuleSize;
  int32_t nTransportSize;
  std::unique_ptr<cStreamer> (*make)();
};

void PrintTo(const cBackEndCase& c, std::ostream* out) { *out << c.sName; }

class cSteadyStateAllocationTest : public ::testing::TestWithParam<cBackEndCase> {};

TEST_P(cSteadyStateAllocationTest, APlayWithALoggerAndAnObserverAllocatesNothingPerModule) {
  const auto& c = GetParam();
  cTempDir dir;
  writeText(dir.Path() / ("3.config" + c.sSuffix),
            "transportModuleSize: " + std::to_string(c.nTransportSize) + "\ncurrentDataTypeModuleSize: " +
                std::to_string(c.nModuleSize) + "\ndataType: 0\ndynamicDataSize: 0\n");
  std::vector<uint8_t> aData(static_cast<size_t>(c.nModuleSize) * kModules, 0x5A);
  for (size_t i = 0; i < aData.size(); i += 188) aData[i] = 0x47;
  writeBytes(dir.Path() / ("3.modules" + c.sSuffix), aData);

  auto pStreamer = c.make();
  auto pLogger = std::make_shared<cCountingLogger>();
  auto pObserver = std::make_shared<cCountingObserver>();
  pStreamer->set_Clock(std::make_shared<Tool::cFastClock>(std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now())));
  pStreamer->set_Logger(pLogger);
  pStreamer->set_Observer(pObserver);
  pStreamer->m_delegateSendPacketToOutput = [](std::span<const uint8_t>) {};
  pStreamer->SetContentDirectory(3, dir.Text());
  pStreamer->CueContent(3);
  pStreamer->PlayContent(3, false);
  pObserver->m_bEnded.wait(false);
  pStreamer->StopContent(3);

  EXPECT_EQ(pObserver->m_eEnd.load(), ePlayEnd_END_OF_DATA);
  EXPECT_EQ(pObserver->m_nModules.load(), kModules);
  ASSERT_EQ(pLogger->m_nCounts, kModules);
  // From the third module on: the first cycles make the buffers that later ones reuse.
  EXPECT_EQ(pLogger->m_anCounts[kModules - 1] - pLogger->m_anCounts[2], 0u)
      << "allocations in " << kModules - 3 << " modules";
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, cSteadyStateAllocationTest,
    ::testing::Values(
        cBackEndCase{"Mpeg", ".mpeg", 376, 564, [] { return std::unique_ptr<cStreamer>(std::make_unique<cStreamerMpeg>(188, 100)); }},
        cBackEndCase{"OpenTv", ".trigmodwrap", 512, 512, [] { return std::unique_ptr<cStreamer>(std::make_unique<cStreamerOpen>()); }},
        cBackEndCase{"Vbi", ".vbi", 330, 363, [] { return std::unique_ptr<cStreamer>(std::make_unique<cStreamerVbi>()); }}),
    [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
