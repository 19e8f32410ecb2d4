/*
 * Checks how production configuration text is read, written and judged fit to play. Table-driven
 * cases feed single lines or whole texts to a fresh configuration, a round trip goes through a
 * temporary file, and a reader test pins the wording of its errors. The last test closes the loop:
 * it writes configuration and data files, asks for the play problem, then plays the same files on
 * real back ends and compares the two verdicts. There a small logger shared with the output
 * callback carries the outcome back to the test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/backends/cStreamerVbi.h"
#include "Streamer/core/cProductionConfig.h"
#include "Streamer/core/cProductionConfigReader.h"
#include "Streamer/platform/cManualClock.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerView.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

using eKey = cProductionConfig::eKey;

// One line read into an empty configuration. An empty expectedKey means the line is not taken as a
// key line at all; an empty expectedStaticSize means the line must leave that size unset.
struct cLineCase {
  const char* sName;
  const char* sLine;
  std::optional<eKey> expectedKey;
  std::optional<int32_t> expectedStaticSize;
};

class cProductionConfigLineTest : public ::testing::TestWithParam<cLineCase> {};

// Only "currentDataTypeModuleSize" lines are checked for their value; the others for the key.
TEST_P(cProductionConfigLineTest, TestsTheKeysInOrderAtTheTrimmedLinesStart) {
  const cLineCase& c = GetParam();
  cProductionConfig config;
  EXPECT_EQ(config.ReadLine(c.sLine), c.expectedKey);
  EXPECT_EQ(config.get_StaticDataSize(), c.expectedStaticSize);
}

// "Padded" reads as 752 because blanks around the key and the text after the digits are dropped,
// the carriage return included. "dataTypeX" counts as dataType since a key needs to match just the
// start of the line, while a "#" in front prevents any match. The lambda turns sName into the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, cProductionConfigLineTest,
    ::testing::Values(cLineCase{"Plain", "currentDataTypeModuleSize: 752", eKey::eKey_CURRENT_DATA_TYPE_MODULE_SIZE, 752},
                      cLineCase{"Padded", " \tcurrentDataTypeModuleSize :  752 bytes\r", eKey::eKey_CURRENT_DATA_TYPE_MODULE_SIZE, 752},
                      cLineCase{"TextBeforeTheColon", "currentDataTypeModuleSize (bytes): 376", eKey::eKey_CURRENT_DATA_TYPE_MODULE_SIZE, 376},
                      cLineCase{"CaseMatters", "CurrentDataTypeModuleSize: 752", std::nullopt, std::nullopt},
                      cLineCase{"Comment", "# currentDataTypeModuleSize: 752", std::nullopt, std::nullopt},
                      cLineCase{"Blank", "   ", std::nullopt, std::nullopt},
                      cLineCase{"LongerKeyStillStartsWithOne", "dataTypeX: 1", eKey::eKey_DATA_TYPE, std::nullopt},
                      cLineCase{"Segments", "segmentDurations: 30, 45", eKey::eKey_SEGMENT_DURATIONS, std::nullopt}),
    [](const auto& info) { return std::string(info.param.sName); });

TEST(cProductionConfigTest, ValuesThatDoNotReadRaiseTheNumberErrors) {
  cProductionConfig config;
  // Sets one good value first, so that the checks at the end can tell a failed line from one that
  // resets the configuration.
  config.ReadLine("dataType: 1");
  EXPECT_THROW(config.ReadLine("transportModuleSize 188"), cFormatError);  // no ":": the whole line is the value
  EXPECT_THROW(config.ReadLine("dynamicDataSize: -1"), cFormatError);
  EXPECT_THROW(config.ReadLine("segmentDurations: 30,,45"), cFormatError);
  // 2147483648 is one more than an int32_t holds, so it is an overflow and not a format error;
  // 2147483647 is still accepted, as the round trip below shows.
  EXPECT_THROW(config.ReadLine("transportModuleSize: 2147483648"), cOverflowError);
  // What the earlier line set stays; the failed lines set nothing.
  EXPECT_EQ(config.get_DataType(), 1);
  EXPECT_FALSE(config.get_TransportModuleSize());
  // The 30 ahead of the empty item in "30,,45" must not be kept: a segment list is taken whole or
  // not at all.
  EXPECT_FALSE(config.get_UsesSegments());
}

// What `make` writes reads back as written, one-digit durations included.
TEST(cProductionConfigTest, TextReadsBackAsWritten) {
  cProductionConfig written;
  written.set_TransportModuleSize(940);
  written.set_StaticDataSize(752);
  written.set_DataType(0);
  written.set_SegmentDurations({5, 30, 7, 2147483647});
  written.set_DynamicDataSize(3);
  const std::string sText = written.ToText();
  // Pins the order of the keys and the ", " between durations, not just the values, so a change of
  // layout fails here even if it still reads back.
  EXPECT_EQ(sText,
            "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\n"
            "segmentDurations: 5, 30, 7, 2147483647\ndynamicDataSize: 3\n");

  cTempDir dir;
  writeText(dir.Path() / "1.config.mpeg", sText);
  const cProductionConfig read = cProductionConfig::ReadFile((dir.Path() / "1.config.mpeg").string());
  EXPECT_EQ(read.get_TransportModuleSize(), 940);
  EXPECT_EQ(read.get_StaticDataSize(), 752);
  EXPECT_EQ(read.get_DataType(), 0);
  EXPECT_EQ(read.get_SegmentDurations(), (std::vector<int32_t>{5, 30, 7, 2147483647}));
  EXPECT_EQ(read.get_DynamicDataSize(), 3);
  // The stored 3 is what both calls start from: the flag decides whether the cue gets 188 or the
  // size as written.
  EXPECT_EQ(read.DynamicDataSizeOfCue(false), 188);
  EXPECT_EQ(read.DynamicDataSizeOfCue(true), 3);
}

TEST(cProductionConfigTest, ReaderNamesTheFileAndLineOfABadValue) {
  cTempDir dir;
  const std::string sFile = (dir.Path() / "7.config.vbi").string();
  // The byte order mark must be skipped or the first key would not stand at the start of its line.
  // The "t" after \xBF ends the hex escape; a letter from a to f there would be read as part of
  // it.
  writeText(dir.Path() / "7.config.vbi", "\xEF\xBB\xBFtransportModuleSize: 693\r\ncurrentDataTypeModuleSize: x\r\n");
  cProductionConfigReader reader(sFile);
  EXPECT_EQ(reader.ReadKeyLine(), eKey::eKey_TRANSPORT_MODULE_SIZE);
  // Caught by hand because the message matters: it must carry the file, the line number counted
  // from 1, and the offending line without its carriage return.
  try {
    reader.ReadKeyLine();
    ADD_FAILURE() << "no format error";
  } catch (const cFormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              sFile + " line 2: Input string was not in a correct format. (\"currentDataTypeModuleSize: x\")");
  }
  EXPECT_EQ(reader.get_Config().get_TransportModuleSize(), 693);
  EXPECT_THROW(cProductionConfigReader((dir.Path() / "missing").string()), cFileNotFoundError);
}

TEST(cProductionConfigTest, FileNamesFollowTheBaseNameAndSuffix) {
  // The folder is a plain prefix: no separator is added, so the caller's string must already end
  // in one.
  EXPECT_EQ(cProductionConfig::ConfigFileName("/srv/itv/77\\", "77", ".mpeg"), "/srv/itv/77\\77.config.mpeg");
  EXPECT_EQ(cProductionConfig::DataFileName("in\\", "live", ".trigmodwrap"), "in\\live.modules.trigmodwrap");
}

// An empty expected means the configuration plays.
struct cPlayCase {
  const char* sName;
  const char* sText;
  bool bDynamicSizeAsWritten;
  std::optional<std::string> expected;  // after "p.cfg: "
};

class cPlayProblemTest : public ::testing::TestWithParam<cPlayCase> {};

TEST_P(cPlayProblemTest, NamesTheFileAndTheKey) {
  const cPlayCase& c = GetParam();
  cProductionConfig config;
  std::string_view sText = c.sText;
  while (!sText.empty()) {
    const size_t nEnd = sText.find('\n');
    config.ReadLine(sText.substr(0, nEnd));
    // The last line has no newline, so nEnd is npos and the whole rest is removed. Without that
    // case npos + 1 would wrap to 0, nothing would be removed and the loop would not end.
    sText.remove_prefix(nEnd == std::string_view::npos ? sText.size() : nEnd + 1);
  }
  const std::optional<std::string> problem = config.PlayProblem("p.cfg", c.bDynamicSizeAsWritten);
  if (c.expected)
    EXPECT_EQ(problem, "p.cfg: " + *c.expected);
  else
    EXPECT_EQ(problem, std::nullopt);
}

// The limit is strict: 752 against 752 passes, 500 against 752 does not. With the flag set the
// same 500 passes, but a missing transport size is then refused even for dataType 1, which does
// without it otherwise.
INSTANTIATE_TEST_SUITE_P(
    Sizes, cPlayProblemTest,
    ::testing::Values(
        cPlayCase{"Plays", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752", false, std::nullopt},
        cPlayCase{"NoModuleSize", "transportModuleSize: 940", false, "\"currentDataTypeModuleSize\" is missing"},
        cPlayCase{"ZeroModuleSize", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 0", false,
                  "\"currentDataTypeModuleSize\" is 0; a module needs at least one byte"},
        cPlayCase{"NoTransportSize", "currentDataTypeModuleSize: 752", false, "\"transportModuleSize\" is missing"},
        cPlayCase{"TransportBelowModule", "transportModuleSize: 500\ncurrentDataTypeModuleSize: 752", false,
                  "\"transportModuleSize\" 500 is below \"currentDataTypeModuleSize\" 752"},
        cPlayCase{"EqualSizesLeaveNoLiveRoom", "transportModuleSize: 752\ncurrentDataTypeModuleSize: 752", false,
                  std::nullopt},
        cPlayCase{"DynamicDataNeedsNoTransportSize", "currentDataTypeModuleSize: 752\ndataType: 1", false,
                  std::nullopt},
        cPlayCase{"OpenTvKeepsItsSizes", "transportModuleSize: 500\ncurrentDataTypeModuleSize: 752", true,
                  std::nullopt},
        cPlayCase{"OpenTvNeedsTheTransportSize", "currentDataTypeModuleSize: 752\ndataType: 1", true,
                  "\"transportModuleSize\" is missing"}),
    [](const auto& info) { return std::string(info.param.sName); });

// What a play did first: sent a packet, or logged a failure.
class cFirstOutcome : public IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    // Lines of other levels say nothing about the outcome and must not wake the waiter.
    if (eLevel != eStreamerLogLevel_FAILURE) return;
    const std::lock_guard lock(m_mutex);
    m_sFailure = sMessage;
    m_cv.notify_all();
  }
  void Packet() {
    const std::lock_guard lock(m_mutex);
    m_bPacket = true;
    m_cv.notify_all();
  }
  // The failure line, or nothing once a packet went out; false when neither came in time.
  bool Wait(std::optional<std::string>& sFailure) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before the first wait, so an outcome that arrived earlier is not
    // missed. The 30 seconds are real time, apart from the streamer's manual clock.
    if (!m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_bPacket || m_sFailure; })) return false;
    sFailure = m_sFailure;
    return true;
  }

private:
  // Guards both outcome fields, which the callbacks set while the test thread waits.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bPacket = false;
  std::optional<std::string> m_sFailure;
};

// The check against the real thing: each back end plays these files, and a play fails (a level-1
// line before any packet) when the check names a problem, and only then.
template <typename tBackEnd>
class cPlayProblemAgreesTest : public ::testing::Test {};

using tBackEnds = ::testing::Types<cStreamerMpeg, cStreamerOpen, cStreamerVbi>;
TYPED_TEST_SUITE(cPlayProblemAgreesTest, tBackEnds);

TYPED_TEST(cPlayProblemAgreesTest, WithTheSendThread) {
  const char* const asConfigs[] = {
      "transportModuleSize: 1128\ncurrentDataTypeModuleSize: 752\ndynamicDataSize: 4",
      "transportModuleSize: 752\ncurrentDataTypeModuleSize: 752",
      "transportModuleSize: 940",
      "currentDataTypeModuleSize: 752",
      "transportModuleSize: 376\ncurrentDataTypeModuleSize: 752",
      "currentDataTypeModuleSize: 752\ndataType: 1",
      "transportModuleSize: 940\ncurrentDataTypeModuleSize: 0",
  };
  const std::string sSuffix(TypeParam::smk_sTransportTypeSuffix);
  // Picks the rule set by suffix: the OpenTV back end is judged with its sizes as written.
  const bool bAsWritten = sSuffix == cStreamerOpen::smk_sTransportTypeSuffix;
  for (const char* sConfig : asConfigs) {
    SCOPED_TRACE(sConfig);
    cTempDir dir;
    const std::string sConfigFile = (dir.Path() / ("1.config" + sSuffix)).string();
    writeText(sConfigFile, sConfig);
    // Two modules of 752 bytes whatever the configuration says, each given a trigger, so the
    // configuration is what varies between the cases.
    std::vector<uint8_t> aData(2 * 752, 0);
    for (size_t k = 0; k < 2; ++k) putTriggerIntoModule(std::span(aData).subspan(k * 752, 752), 8, 6, 1, 187);
    writeBytes(dir.Path() / ("1.modules" + sSuffix), aData);
    const std::optional<std::string> problem =
        cProductionConfig::ReadFile(sConfigFile).PlayProblem(sConfigFile, bAsWritten);

    // Declared before the streamer and so destroyed after it, which matters because the output
    // callback holds this pointer by reference.
    auto pOutcome = std::make_shared<cFirstOutcome>();
    TypeParam streamer;
    // Nothing advances this clock; the first outcome is all the test needs.
    streamer.set_Clock(std::make_shared<cManualClock>());
    streamer.set_Logger(pOutcome);
    streamer.m_delegateSendPacketToOutput = [&](std::span<const uint8_t>) { pOutcome->Packet(); };
    streamer.SetContentDirectory(1, dir.Text());
    streamer.CueContent(1);
    streamer.PlayContent(1, false);
    std::optional<std::string> sFailure;
    // An EXPECT and not an ASSERT, so that the play is still stopped after a timeout.
    EXPECT_TRUE(pOutcome->Wait(sFailure)) << "neither a packet nor a failure";
    // OpenTV without a transport size plays, but its trigger window is empty, so no trigger is
    // ever found or rewritten: refused as well.
    const bool bNoTriggerWindow = bAsWritten && !cProductionConfig::ReadFile(sConfigFile).get_TransportModuleSize();
    // Compares two yes-or-no answers, so a missed problem and a false alarm both fail. With just
    // "currentDataTypeModuleSize: 752", OpenTV logs no failure, but bNoTriggerWindow is true and
    // matches the reported missing transport size.
    EXPECT_EQ(sFailure.has_value() || bNoTriggerWindow, problem.has_value())
        << "failure: " << sFailure.value_or("none") << "; problem: " << problem.value_or("none");
    streamer.StopContent(1);
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
