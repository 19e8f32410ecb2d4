// Behaviour that the three back ends share, run over each of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/backends/cStreamerVbi.h"
#include "Streamer/platform/errors.h"
#include "tests/backends/backendTestSupport.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using tBytes = std::vector<uint8_t>;

// The packet and header sizes are read from the streamer itself, while the two packet counts and
// the trigger flag come from the record of one playtime.
struct cGeometry {
  int32_t nPacketSize;
  int32_t nHeaderSize;
  int32_t nStaticPackets;
  int32_t nDynamicPackets;
  bool bSeparateTriggerFile;
};

// What each back end makes of a cue of sizes 940, 752 and 188, and of a module it plays.
template <typename tBackend>
struct cTraits;

template <>
struct cTraits<cStreamerOpen> {
  static constexpr const char* sSuffix = ".trigmodwrap";
  static constexpr cGeometry kBeforeCue{0, 0, 0, 0, false};
  // The whole module of 940 bytes goes out as one packet without a header, so the split into 752
  // and 188 bytes does not change the counts.
  static constexpr cGeometry kCued{940, 0, 1, 1, true};
  static constexpr size_t knModuleSize = 500;
  static std::vector<tBytes> Output(const tBytes& aModule) { return {aModule}; }
};

template <>
struct cTraits<cStreamerMpeg> {
  static constexpr const char* sSuffix = ".mpeg";
  // The default constructor already fixes 188 as the packet size, while the header size stays 0
  // until a cue sets it.
  static constexpr cGeometry kBeforeCue{188, 0, 0, 0, false};
  // 752 / 188 gives the 4 static packets and 188 / 188 the single dynamic one.
  static constexpr cGeometry kCued{188, 4, 4, 1, false};
  // This must be a whole number of packets, because Output cuts slices of 188 bytes without
  // checking how many bytes are left.
  static constexpr size_t knModuleSize = 4 * 188;
  static std::vector<tBytes> Output(const tBytes& aModule) {
    std::vector<tBytes> aPackets;
    for (size_t i = 0; i < aModule.size(); i += 188)
      aPackets.emplace_back(aModule.begin() + static_cast<std::ptrdiff_t>(i),
                            aModule.begin() + static_cast<std::ptrdiff_t>(i + 188));
    return aPackets;
  }
};

template <>
struct cTraits<cStreamerVbi> {
  static constexpr const char* sSuffix = ".vbi";
  static constexpr cGeometry kBeforeCue{0, 0, 0, 0, false};
  // Both counts round down: 752 / 33 is 22 with 26 bytes over, and 188 / 33 is 5 with 23 bytes
  // over.
  static constexpr cGeometry kCued{33, 5, 22, 5, false};
  static constexpr size_t knModuleSize = 10 * 33;
  static std::vector<tBytes> Output(const tBytes& aModule) {
    std::vector<tBytes> aLines;
    for (size_t i = 0; i < aModule.size(); i += 33)
      aLines.emplace_back(aModule.begin() + static_cast<std::ptrdiff_t>(i),
                          aModule.begin() + static_cast<std::ptrdiff_t>(i + 33));
    // The ten data lines of a module are filled up with blank lines to 60, so two modules make 120
    // lines with the blanks of the first one in between.
    aLines.resize(60, tBytes(cStreamerVbi::ms_aBlankVbiLine.begin(), cStreamerVbi::ms_aBlankVbiLine.end()));
    return aLines;
  }
};

template <typename tBackend>
class cStreamerBackendsTest : public ::testing::Test {
protected:
  using tTraits = cTraits<tBackend>;

  cStreamerBackendsTest() {
    m_pStreamer->set_Clock(m_pClock);
    m_pStreamer->set_Logger(m_pLogger);
    m_pStreamer->m_delegateSendPacketToOutput = m_capture.Callback();
  }

  // The assertion on the record returns from this helper only, so a missing record fails the test
  // but does not end its body.
  void expectGeometry(const cGeometry& expected, int32_t nPlaytimeId) {
    EXPECT_EQ(m_pStreamer->m_nTransportPacketSize.load(), expected.nPacketSize);
    EXPECT_EQ(m_pStreamer->m_nTransportHeaderSize.load(), expected.nHeaderSize);
    const auto pRecord = m_pStreamer->Record(nPlaytimeId);
    ASSERT_TRUE(pRecord);
    EXPECT_EQ(pRecord->get_StaticPacketsPerTimeQuantum(), expected.nStaticPackets);
    EXPECT_EQ(pRecord->get_DynamicPacketsPerTimeQuantum(), expected.nDynamicPackets);
    EXPECT_EQ(pRecord->get_UseSeparateTriggerFile(), expected.bSeparateTriggerFile);
  }

  // Moves the clock on whenever the send thread sleeps, until the condition holds.
  template <typename tCondition>
  bool driveUntil(tCondition condition) {
    // The limit is in real time, because the manual clock stands still unless somebody advances
    // it.
    const auto deadline = std::chrono::steady_clock::now() + knRealTimeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The clock moves only once the send thread is asleep, so everything due at one instant is
      // sent before the next one begins. The short wait lets the condition be tested again when no
      // thread goes to sleep.
      if (m_pClock->WaitForSleepers(1, 10ms)) m_pClock->Advance(100ms);
    }
    return true;
  }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  cPacketCapture m_capture;
  std::shared_ptr<cCapturingLogger> m_pLogger = std::make_shared<cCapturingLogger>();
  // Declared last and therefore destroyed first: its send thread has ended before the capture
  // behind its callback, the clock and the directory go away.
  std::unique_ptr<cBackendAccess<tBackend>> m_pStreamer = std::make_unique<cBackendAccess<tBackend>>();
};

using tBackends = ::testing::Types<cStreamerOpen, cStreamerMpeg, cStreamerVbi>;
// Each TYPED_TEST below is built once for each back end in the list. Its body reaches fixture
// members through "this->" and names its own tTraits because the base class depends on the type
// parameter.
TYPED_TEST_SUITE(cStreamerBackendsTest, tBackends);

TYPED_TEST(cStreamerBackendsTest, CueSetsTheBackEndsGeometry) {
  using tTraits = cTraits<TypeParam>;
  writeProduction(this->m_dir, 77, tTraits::sSuffix, staticConfig(940, 752) + "dynamicDataSize: 188\n",
                  patternBytes(752, 1));
  this->m_pStreamer->SetContentDirectory(77, this->m_dir.Text());
  // The record exists as soon as the directory is set, with its packet counts still at 0.
  this->expectGeometry(tTraits::kBeforeCue, 77);
  this->m_pStreamer->CueContent(77);
  EXPECT_TRUE(this->m_pStreamer->IsCued(77));
  this->expectGeometry(tTraits::kCued, 77);
  const auto pRecord = this->m_pStreamer->Record(77);
  EXPECT_EQ(pRecord->get_StaticDataSize(), 752);
  EXPECT_EQ(pRecord->get_DynamicDataSize(), 188);
}

TYPED_TEST(cStreamerBackendsTest, FailedCueChangesNoGeometry) {
  using tTraits = cTraits<TypeParam>;
  // Playtime 1 is cued first; the failing cues must leave its geometry in place.
  writeProduction(this->m_dir, 1, tTraits::sSuffix, staticConfig(940, 752) + "dynamicDataSize: 188\n",
                  patternBytes(752, 1));
  this->m_pStreamer->SetContentDirectory(1, this->m_dir.Text());
  this->m_pStreamer->CueContent(1);

  cTempDir otherDir;
  // Playtime 2 gets a config but no data file. Its sizes of 66 and 33 differ from those of
  // playtime 1, so values leaking out of the failed cue would show.
  writeText(otherDir.Path() / ("2.config" + std::string(tTraits::sSuffix)), staticConfig(66, 33));
  this->m_pStreamer->SetContentDirectory(2, otherDir.Text());
  try {
    // Playtime 5 never got a directory, so this cue fails on its argument before any file matters.
    this->m_pStreamer->CueContent(5);
    ADD_FAILURE() << "no error";
  } catch (const cArgumentError& error) {
    EXPECT_STREQ(error.what(), "Location of playtime 5 not set!");
  }
  EXPECT_THROW(this->m_pStreamer->CueContent(2), cFileNotFoundError);
  // The packet and header sizes are shared by all playtimes of a streamer, which is why a failed
  // cue of one could damage another.
  this->expectGeometry(tTraits::kCued, 1);
  EXPECT_FALSE(this->m_pStreamer->IsCued(2));
  EXPECT_EQ(this->m_pStreamer->Record(2)->get_StaticPacketsPerTimeQuantum(), 0);
}

// Two different modules are played in a row, so the comparison shows the order and the borders
// between modules as well as the cutting.
TYPED_TEST(cStreamerBackendsTest, PlayedModulesReachTheHostAsTheBackEndCutsThem) {
  using tTraits = cTraits<TypeParam>;
  const size_t nSize = tTraits::knModuleSize;
  const tBytes aFirst = patternBytes(nSize, 1);
  const tBytes aSecond = patternBytes(nSize, 2);
  tBytes aData = aFirst;
  aData.insert(aData.end(), aSecond.begin(), aSecond.end());
  const int32_t nModuleSize = static_cast<int32_t>(nSize);
  writeProduction(this->m_dir, 4, tTraits::sSuffix, staticConfig(nModuleSize, nModuleSize), aData);
  cAssertCounter asserts;
  this->m_pStreamer->SetContentDirectory(4, this->m_dir.Text());
  this->m_pStreamer->CueContent(4);
  this->m_pStreamer->PlayContent(4, false);
  // The log message marks the end of the data, so the capture is complete when it is compared.
  ASSERT_TRUE(this->driveUntil(
      [&] { return this->m_pLogger->Contains(3, "Finished sending all data for playtime 4"); }));

  std::vector<tBytes> aExpected = tTraits::Output(aFirst);
  const std::vector<tBytes> aSecondOutput = tTraits::Output(aSecond);
  aExpected.insert(aExpected.end(), aSecondOutput.begin(), aSecondOutput.end());
  EXPECT_EQ(this->m_capture.Bytes(), aExpected);
  EXPECT_TRUE(this->m_pLogger->MessagesAt(1).empty());
  // The module size is a whole number of packets for each back end, so no partial packet can raise
  // an assertion.
  EXPECT_EQ(asserts.Count(), 0U);
  this->m_pStreamer->StopContent(4);
}

TYPED_TEST(cStreamerBackendsTest, DestroyingAPlayingStreamerEndsItsSendThread) {
  using tTraits = cTraits<TypeParam>;
  const size_t nSize = tTraits::knModuleSize;
  const int32_t nModuleSize = static_cast<int32_t>(nSize);
  writeProduction(this->m_dir, 6, tTraits::sSuffix, staticConfig(nModuleSize, nModuleSize),
                  patternBytes(3 * nSize, 1));
  this->m_pStreamer->SetContentDirectory(6, this->m_dir.Text());
  this->m_pStreamer->CueContent(6);
  this->m_pStreamer->PlayContent(6, false);
  // Once the thread sleeps it is between two sends, which keeps the count taken next from changing
  // under the test.
  ASSERT_TRUE(this->m_pClock->WaitForSleepers(1, knRealTimeout));
  const size_t nSent = this->m_capture.Count();
  EXPECT_GT(nSent, 0U);

  this->m_pStreamer.reset();
  EXPECT_EQ(this->m_pClock->get_Sleepers(), 0U);
  // A thread that had outlived the streamer would have its wake-up time reached here and would
  // send more packets.
  this->m_pClock->Advance(10s);
  EXPECT_EQ(this->m_capture.Count(), nSent);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
