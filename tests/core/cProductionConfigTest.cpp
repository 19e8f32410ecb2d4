#include "Streamer/core/cProductionConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Streamer/core/cProductionConfigReader.h"
#include "Streamer/platform/errors.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

using eKey = cProductionConfig::eKey;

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
  config.ReadLine("dataType: 1");
  EXPECT_THROW(config.ReadLine("transportModuleSize 188"), cFormatError);  // no ":": the whole line is the value
  EXPECT_THROW(config.ReadLine("dynamicDataSize: -1"), cFormatError);
  EXPECT_THROW(config.ReadLine("segmentDurations: 30,,45"), cFormatError);
  EXPECT_THROW(config.ReadLine("transportModuleSize: 2147483648"), cOverflowError);
  // What the earlier line set stays; the failed lines set nothing.
  EXPECT_EQ(config.get_DataType(), 1);
  EXPECT_FALSE(config.get_TransportModuleSize());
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
  EXPECT_EQ(read.DynamicDataSizeOfCue(false), 188);
  EXPECT_EQ(read.DynamicDataSizeOfCue(true), 3);
}

TEST(cProductionConfigTest, ReaderNamesTheFileAndLineOfABadValue) {
  cTempDir dir;
  const std::string sFile = (dir.Path() / "7.config.vbi").string();
  writeText(dir.Path() / "7.config.vbi", "\xEF\xBB\xBFtransportModuleSize: 693\r\ncurrentDataTypeModuleSize: x\r\n");
  cProductionConfigReader reader(sFile);
  EXPECT_EQ(reader.ReadKeyLine(), eKey::eKey_TRANSPORT_MODULE_SIZE);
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
  EXPECT_EQ(cProductionConfig::ConfigFileName("/srv/itv/77\\", "77", ".mpeg"), "/srv/itv/77\\77.config.mpeg");
  EXPECT_EQ(cProductionConfig::DataFileName("in\\", "live", ".trigmodwrap"), "in\\live.modules.trigmodwrap");
}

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
    sText.remove_prefix(nEnd == std::string_view::npos ? sText.size() : nEnd + 1);
  }
  const std::optional<std::string> problem = config.PlayProblem("p.cfg", c.bDynamicSizeAsWritten);
  if (c.expected)
    EXPECT_EQ(problem, "p.cfg: " + *c.expected);
  else
    EXPECT_EQ(problem, std::nullopt);
}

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

}  // namespace
}  // namespace Brenlow::Streamer::Testing
