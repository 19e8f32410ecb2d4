// A host follows a whole play from the events alone: breaks, a live pause, a skip and live data on
// each back end, and the output rebuilt from the events and the production files is exactly what
// reached the callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/backends/cStreamerVbi.h"
#include "Streamer/core/cPauseState.h"
#include "Streamer/triggers/cTriggerAndModule.h"
#include "Streamer/triggers/cTriggerView.h"
#include "tests/backends/backendTestSupport.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/cRecordingObserver.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using tBytes = std::vector<uint8_t>;
using eType = cRecordingObserver::eType;

constexpr int32_t kId = 21;
constexpr uint8_t START = eTriggerType_START_PRODUCTION;
constexpr uint8_t PAUSE = eTriggerType_PAUSE_PRODUCTION;
constexpr uint8_t RESUME = eTriggerType_RESUME_PRODUCTION;
constexpr uint8_t TICK = eTriggerType_TICK;

// A back end with the parts this test reaches into: the merge, to rebuild a merged module, and
// the forced-pause flag, to know when a live pause waits for the send thread.
template <typename tBackend>
class cOpenedBackend : public cBackendAccess<tBackend> {
public:
  using cBackendAccess<tBackend>::cBackendAccess;
  using tBackend::mergeModules;
  using tBackend::pauseState;
  ~cOpenedBackend() override { this->stopAllThreads(); }
};

struct cBackendCase {
  const char* sName;
  std::function<std::unique_ptr<cStreamer>()> make;
  std::string sSuffix;
  int32_t nPacketSize;
  int32_t nHeaderSize;
  int32_t nStaticSize;
  int32_t nTransportSize;
  int32_t nDynamicSize;
  const char* sPlatform;
  // The output of one hand-over of a module, as packets joined end to end.
  std::function<tBytes(const tBytes&)> output;
  // The module merged with a live block, or none: a live block goes out alone.
  std::function<tBytes(cStreamer&, tBytes, const tBytes&)> merge;
  int nHandOvers;
};

void PrintTo(const cBackendCase& c, std::ostream* out) { *out << c.sName; }

tBytes asSent(const tBytes& aModule) { return aModule; }

tBytes asVbiLines(const tBytes& aModule) {
  tBytes aOut = aModule;
  for (size_t n = aModule.size() / 33; n < static_cast<size_t>(cStreamerVbi::smk_nLinesPerModule); ++n)
    aOut.insert(aOut.end(), cStreamerVbi::ms_aBlankVbiLine.begin(), cStreamerVbi::ms_aBlankVbiLine.end());
  return aOut;
}

tBytes appended(cStreamer&, tBytes aModule, const tBytes& aBlock) {
  aModule.insert(aModule.end(), aBlock.begin(), aBlock.end());
  return aModule;
}

tBytes mergedInPlace(cStreamer& streamer, tBytes aModule, const tBytes& aBlock) {
  static_cast<cOpenedBackend<cStreamerOpen>&>(streamer).mergeModules(aModule, aModule, aBlock);
  return aModule;
}

std::vector<cBackendCase> backendCases() {
  const auto mpeg = [] { return std::make_unique<cOpenedBackend<cStreamerMpeg>>(188, 0); };
  const auto vbi = [] { return std::make_unique<cOpenedBackend<cStreamerVbi>>(); };
  const auto open = [] { return std::make_unique<cOpenedBackend<cStreamerOpen>>(); };
  return {
      {"MpegMotorola", mpeg, ".mpeg", 188, 4, 376, 564, 188, "motorola", asSent, nullptr, 1},
      {"MpegSa", mpeg, ".mpeg", 188, 4, 376, 564, 188, "sa", asSent, appended, 3},
      {"VbiMotorola", vbi, ".vbi", 33, 5, 66, 99, 33, "Motorola", asVbiLines, nullptr, 1},
      {"VbiSa", vbi, ".vbi", 33, 5, 66, 99, 33, "SA", asVbiLines, appended, 3},
      {"OpenTv", open, ".trigmodwrap", 256, 0, 256, 256, 64, nullptr, asSent, mergedInPlace, 1},
  };
}

// Each back end, with the data file read a module at a time and read ahead in blocks smaller
// than a module and of a few modules: skips, segment jumps and live pauses seek and read it.
class cPlayoutEventsBackendsTest : public ::testing::TestWithParam<std::tuple<cBackendCase, size_t>> {
protected:
  const cBackendCase& Case() const { return std::get<0>(GetParam()); }

  void SetUp() override {
    const auto& c = Case();
    m_pStreamer = c.make();
    m_pStreamer->set_DataReadAhead(std::get<1>(GetParam()));
    m_pStreamer->set_Clock(m_pClock);
    m_pStreamer->set_Observer(m_pObserver);
    m_pStreamer->m_delegateSendPacketToOutput = m_capture.Callback();
    if (c.sPlatform) m_pStreamer->set_Platform(c.sPlatform);
  }
  void TearDown() override { m_pStreamer.reset(); }

  // Module nNumber with command nCommand in its trigger, in this back end's packet layout.
  tBytes Module(uint8_t nCommand, uint32_t nNumber, int32_t nSize) const {
    const auto& c = Case();
    tBytes aModule(static_cast<size_t>(nSize));
    for (size_t i = 0; i < aModule.size(); ++i) aModule[i] = static_cast<uint8_t>(i * 7 + nNumber * 13 + 1);
    if (c.nPacketSize > nSize) return aModule;  // a block too small for a trigger
    if (c.sSuffix == ".mpeg")
      for (size_t i = 0; i < aModule.size(); i += 188) aModule[i] = 0x47;
    putTriggerIntoModule(aModule, static_cast<size_t>(c.nHeaderSize), nCommand, nNumber,
               static_cast<size_t>(c.nPacketSize) - 1);
    return aModule;
  }

  void WriteFiles() {
    const auto& c = Case();
    // Three segments: start, ticks and a pause; each later one opens with a resume.
    m_aCommands = {START, TICK, TICK, PAUSE, RESUME, TICK, TICK, PAUSE, RESUME, TICK, TICK, PAUSE};
    std::string sConfig = "transportModuleSize: " + std::to_string(c.nTransportSize) +
                          "\ncurrentDataTypeModuleSize: " + std::to_string(c.nStaticSize) +
                          "\ndataType: 0\nsegmentDurations: 8,8,8\n";
    if (c.sSuffix == ".trigmodwrap") sConfig += "dynamicDataSize: " + std::to_string(c.nDynamicSize) + "\n";
    writeText(m_dir.Path() / (std::to_string(kId) + ".config" + c.sSuffix), sConfig);
    tBytes aData;
    for (size_t k = 0; k < m_aCommands.size(); ++k) {
      const auto aModule = Module(m_aCommands[k], static_cast<uint32_t>(k), c.nStaticSize);
      aData.insert(aData.end(), aModule.begin(), aModule.end());
    }
    writeBytes(m_dir.Path() / (std::to_string(kId) + ".modules" + c.sSuffix), aData);

    tBytes aLive;
    for (uint32_t k = 0; k < 2; ++k) {
      const auto aBlock = Module(TICK, 100 + k, c.nDynamicSize);
      m_aLiveBlocks.push_back(aBlock);
      aLive.insert(aLive.end(), aBlock.begin(), aBlock.end());
    }
    writeText(m_dir.Path() / ("live.config" + c.sSuffix), "live\n");
    writeBytes(m_dir.Path() / ("live.modules" + c.sSuffix), aLive);
  }

  // Once the send thread sleeps, moves the clock one time quantum on.
  void Quantum() {
    ASSERT_TRUE(m_pClock->WaitForSleepers(1, knRealTimeout)) << "the send thread does not sleep";
    m_pClock->Advance(2000ms);
  }
  void WaitForModules(size_t n) {
    ASSERT_TRUE(m_pObserver->WaitFor(eType::eModule, n)) << "expected " << n << " module events";
  }
  cModuleOnAir Last() const { return m_pObserver->Modules().back(); }

  // What the callback must have seen, rebuilt from the events and the production files; without
  // the event nLeftOut, if given.
  tBytes Rebuilt(size_t nLeftOut = SIZE_MAX) const {
    const auto& c = Case();
    tBytes aOut;
    size_t nLiveBlock = 0;
    const auto aModules = m_pObserver->Modules();
    for (size_t n = 0; n < aModules.size(); ++n) {
      const cModuleOnAir& module = aModules[n];
      if (n == nLeftOut) continue;
      tBytes aModule;
      if (module.eKind == eModuleKind_LIVE_DATA) {
        aModule = m_aLiveBlocks.at(nLiveBlock++);
      } else {
        aModule = Module(static_cast<uint8_t>(module.eTrigger), static_cast<uint32_t>(module.nDataModule),
                         c.nStaticSize);
        if (module.bLiveData) aModule = c.merge(*m_pStreamer, aModule, m_aLiveBlocks.at(nLiveBlock++));
      }
      const int nHandOvers = module.bLiveData ? c.nHandOvers : 1;
      for (int i = 0; i < nHandOvers; ++i) {
        const tBytes aSent = c.output(aModule);
        aOut.insert(aOut.end(), aSent.begin(), aSent.end());
      }
    }
    return aOut;
  }
  tBytes Captured() const {
    tBytes aOut;
    for (const auto& aPacket : m_capture.Bytes()) aOut.insert(aOut.end(), aPacket.begin(), aPacket.end());
    return aOut;
  }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  std::shared_ptr<cRecordingObserver> m_pObserver = std::make_shared<cRecordingObserver>();
  cPacketCapture m_capture{m_pClock};
  std::vector<uint8_t> m_aCommands;
  std::vector<tBytes> m_aLiveBlocks;
  std::unique_ptr<cStreamer> m_pStreamer;
};

TEST_P(cPlayoutEventsBackendsTest, AWholePlayIsRebuiltFromTheEventsAlone) {
  WriteFiles();
  cStreamer& streamer = *m_pStreamer;
  streamer.SetContentDirectory(kId, m_dir.Text());
  streamer.CueContent(kId);
  ASSERT_TRUE(streamer.IsCued(kId));
  streamer.PlayContent(kId, false);
  WaitForModules(1);

  // Live data for the next two modules, and a rewind of one module after the second of them.
  streamer.SendLiveData(kId, m_dir.Text() + "\\", "live");
  Quantum();
  WaitForModules(2);
  ASSERT_TRUE(m_pClock->WaitForSleepers(1, knRealTimeout));
  streamer.Skip(kId, -2000);
  Quantum();  // module 2 with live data, then the rewind
  Quantum();  // module 2 again
  Quantum();  // module 3: the segment's pause, not announced, goes out as a freeze
  Quantum();  // the resume module is met: the clock freezes on module 3
  WaitForModules(6);
  EXPECT_EQ(Last().eKind, eModuleKind_FREEZE_CLOCK);

  // The break automation: pause at the segment end, resume at once.
  streamer.PauseContent(kId);
  Quantum();
  ASSERT_TRUE(m_pObserver->WaitFor(eType::eWaiting, 1));
  streamer.ResumeContent(kId);
  WaitForModules(8);  // the generated pause and the resume module
  Quantum();
  WaitForModules(9);  // module 5

  // A live pause in the second segment, then an announced pause on time.
  {
    const auto forcedPause = [&] {
      return Case().sSuffix == ".mpeg"  ? static_cast<cOpenedBackend<cStreamerMpeg>&>(streamer).pauseState().get_ForcedPause()
             : Case().sSuffix == ".vbi" ? static_cast<cOpenedBackend<cStreamerVbi>&>(streamer).pauseState().get_ForcedPause()
                                            : static_cast<cOpenedBackend<cStreamerOpen>&>(streamer).pauseState().get_ForcedPause();
    };
    ASSERT_TRUE(m_pClock->WaitForSleepers(1, knRealTimeout));
    std::jthread pauser([&] { streamer.Pause(true); });
    const auto deadline = std::chrono::steady_clock::now() + knRealTimeout;
    while (!forcedPause() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(forcedPause());
    m_pClock->Advance(2000ms);
    pauser.join();
  }
  ASSERT_TRUE(m_pObserver->WaitFor(eType::eHeld, 1));
  EXPECT_EQ(Last().eKind, eModuleKind_LIVE_PAUSE);
  streamer.PrepareToPause(kId);
  streamer.Resume();
  WaitForModules(12);  // the live resume, then module 7 with its pause at once
  EXPECT_EQ(Last().eTrigger, eTriggerType_PAUSE_PRODUCTION);
  streamer.PauseContent(kId);
  Quantum();
  ASSERT_TRUE(m_pObserver->WaitFor(eType::eWaiting, 2));
  streamer.ResumeContent(kId);
  WaitForModules(13);
  // The last segment to the end of the data.
  for (int i = 0; i < 4 && m_pObserver->Count(eType::eEnded) == 0; ++i) Quantum();
  ASSERT_TRUE(m_pObserver->WaitFor(eType::eEnded, 1));
  const auto aEvents = m_pObserver->Events();
  EXPECT_EQ(aEvents.back().type, eType::eEnded);
  EXPECT_EQ(aEvents.back().nValue, ePlayEnd_END_OF_DATA);
  streamer.StopContent(kId);
  std::set<eModuleKind> kinds;
  bool bLiveSeen = false;
  for (const auto& module : m_pObserver->Modules()) {
    kinds.insert(module.eKind);
    bLiveSeen = bLiveSeen || module.bLiveData;
  }
  EXPECT_TRUE(bLiveSeen);
  for (eModuleKind eKind : {eModuleKind_DATA, eModuleKind_FREEZE_CLOCK, eModuleKind_GENERATED_PAUSE,
                            eModuleKind_LIVE_PAUSE, eModuleKind_LIVE_RESUME})
    EXPECT_TRUE(kinds.contains(eKind)) << moduleKindName(eKind);

  const tBytes aRebuilt = Rebuilt();
  const tBytes aCaptured = Captured();
  EXPECT_EQ(aRebuilt.size(), aCaptured.size());
  EXPECT_TRUE(aRebuilt == aCaptured) << "the output differs from what the events describe";

  // The control: without the live pause's event the output is not rebuilt.
  EXPECT_FALSE(Rebuilt(9) == aCaptured);
  EXPECT_EQ(m_pObserver->Modules()[9].eKind, eModuleKind_LIVE_PAUSE);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, cPlayoutEventsBackendsTest,
                         ::testing::Combine(::testing::ValuesIn(backendCases()), ::testing::Values(size_t{0}, size_t{7}, size_t{1000})),
                         [](const auto& info) {
                           const size_t nAhead = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).sName) +
                                  (nAhead ? "ReadAhead" + std::to_string(nAhead) : "");
                         });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
