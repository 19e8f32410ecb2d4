// The inspector's core over a byte span: the modules and triggers it reports, and that it
// stays inside the span whatever the geometry.
#include <gtest/gtest.h>

#include "tools/streamer/common/productionInspector.h"
#include "tools/streamer/make/moduleBuilder.h"

namespace Brenlow::Streamer::Tool {
namespace {

TEST(productionInspectorTest, ReportsTriggersUidsChecksumsAndSegments) {
  std::vector<uint8_t> aData(4 * 188 * 3);
  const std::vector<eTriggerType> aTriggers{eTriggerType_START_PRODUCTION, eTriggerType_PAUSE_PRODUCTION,
                                            eTriggerType_RESUME_PRODUCTION};
  for (size_t k = 0; k < 3; ++k)
    buildMpegModule(std::span<uint8_t>(aData).subspan(k * 752, 752), {1, static_cast<int32_t>(k), aTriggers[k], 42}, 1);
  aData[752 + 187] ^= 0xFF;  // module 1's checksum
  aData[2 * 752 + 188] = 0x00;  // module 2's second packet loses its sync byte
  const cInspectReport report = inspectProduction(aData, {752, 188, 4, 188});
  ASSERT_EQ(report.aModules.size(), 3u);
  EXPECT_EQ(report.aModules[0].eType, eTriggerType_START_PRODUCTION);
  EXPECT_EQ(report.aModules[0].nMarkerOffset, 8);
  EXPECT_EQ(report.aModules[0].nUid, 42u);
  EXPECT_TRUE(report.aModules[0].bChecksumOk);
  EXPECT_FALSE(report.aModules[1].bChecksumOk);
  EXPECT_EQ(report.nBadChecksums, 1u);
  EXPECT_EQ(report.nBadSyncPackets, 1u);
  EXPECT_EQ(report.nSegmentsFound, 2u);
  EXPECT_EQ(report.asProblems.size(), 2u);
}

TEST(productionInspectorTest, CommandBytesOutsideOneToSixReadAsTicks) {
  std::vector<uint8_t> aModule(64, 0);
  putTriggerIntoModule(aModule, 0, eTriggerType_PRODUCTION_AVAILABLE, 1, 63);
  const cInspectReport report = inspectProduction(aModule, {64, 64, 0, 0});
  ASSERT_EQ(report.aModules.size(), 1u);
  EXPECT_EQ(report.aModules[0].nCommand, 7);
  EXPECT_EQ(report.aModules[0].eType, eTriggerType_TICK);
}

// Geometries that do not fit the data: nothing is read outside it (the sanitizer builds watch).
struct cGeometryCase {
  const char* sName;
  size_t nDataSize;
  cInspectGeometry geometry;
  size_t nModules;
  uint64_t nTrailing;
};

// Names the case in test output.
void PrintTo(const cGeometryCase& testCase, std::ostream* pOut) { *pOut << testCase.sName; }

class productionInspectorGeometryTest : public testing::TestWithParam<cGeometryCase> {};

TEST_P(productionInspectorGeometryTest, StaysInsideTheData) {
  const cGeometryCase& testCase = GetParam();
  // Markers everywhere, the worst case for the search.
  std::vector<uint8_t> aData(testCase.nDataSize);
  for (size_t n = 0; n < aData.size(); ++n) aData[n] = n % 2 ? 0xB4 : 0xA7;
  const cInspectReport report = inspectProduction(aData, testCase.geometry);
  EXPECT_EQ(report.aModules.size(), testCase.nModules);
  EXPECT_EQ(report.nTrailingBytes, testCase.nTrailing);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, productionInspectorGeometryTest,
    testing::Values(cGeometryCase{"Empty", 0, {752, 188, 4, 188}, 0, 0},
                    cGeometryCase{"PacketLargerThanModule", 40, {20, 188, 4, 188}, 2, 0},
                    cGeometryCase{"HeaderBeyondPacket", 100, {50, 10, 30, 0}, 2, 0},
                    cGeometryCase{"ModuleShorterThanATrigger", 33, {10, 10, 0, 0}, 3, 3},
                    cGeometryCase{"NegativeSizes", 64, {16, -5, -3, -1}, 4, 0},
                    cGeometryCase{"ZeroModuleSize", 64, {0, 188, 4, 188}, 0, 64}),
    [](const testing::TestParamInfo<cGeometryCase>& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Tool
