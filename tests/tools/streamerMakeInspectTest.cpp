// `streamer make` and `streamer inspect`, run as the program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

// Runs `streamer make` to write small productions, reads the files back byte by byte, and has
// `streamer inspect` report on the same directory. A table of back-end layouts drives the main
// test, so one body checks the trigger record and checksum at different offsets. The remaining
// tests cover make's defaults and feed inspect damaged data, missing or ambiguous data files and
// bad configurations. They separate two outcomes: findings about a readable production come with
// exit 0, while a production that cannot be identified or parsed gives exit 1 and an exact message
// on standard error.
struct cBackendLayout {
  const char* sBackend;
  const char* sSuffix;
  size_t nModuleSize;   // the back end's usual size
  size_t nTriggerAt;    // module offset of the trigger record
  size_t nChecksumAt;   // module offset of the trigger checksum
};

// Names the case in test output.
void PrintTo(const cBackendLayout& testCase, std::ostream* pOut) { *pOut << testCase.sBackend; }

// The checksum sits in the last byte of a unit, not straight after the trigger: byte 187 of the
// first 188-byte packet for mpeg, byte 32 of the first 33-byte line for vbi, and the last byte of
// the whole module for opentv.
constexpr cBackendLayout kLayouts[] = {
    {"mpeg", ".mpeg", 752, 8, 187},
    {"opentv", ".trigmodwrap", 1024, 0, 1023},
    {"vbi", ".vbi", 660, 5, 32},
};

class streamerMakeTest : public testing::TestWithParam<cBackendLayout> {};

// Reads four bytes, lowest first, so 67 45 23 01 gives 0x01234567. The caller must ensure that n +
// 3 is inside the vector. Widening to uint32_t before the shift keeps a top byte of 0x80 or more
// out of the sign bit of an int.
uint32_t le32(const std::vector<uint8_t>& a, size_t n) {
  return uint32_t{a[n]} | uint32_t{a[n + 1]} << 8 | uint32_t{a[n + 2]} << 16 | uint32_t{a[n + 3]} << 24;
}

TEST_P(streamerMakeTest, WritesTriggersEveryModuleCarriesAndInspectAgrees) {
  const cBackendLayout& layout = GetParam();
  const cTempDir scratch;
  const std::filesystem::path dir = scratch / "made";
  const cRunResult made = runStreamer({"make", "--backend", layout.sBackend, "--dir", dir.string(), "--playtime", "7",
                                       "--segments", "2", "--modules-per-segment", "3", "--uid", "81985529216486895"});
  ASSERT_EQ(made.nExit, 0) << made.sStderr;
  EXPECT_EQ(lastLine(made.sStdout), dir.string());
  const std::vector<uint8_t> aData = readBytes(dir / ("7.modules" + std::string(layout.sSuffix)));
  // Two segments of three modules. This has to be an ASSERT, because the loop below indexes the
  // data without further bounds checks.
  ASSERT_EQ(aData.size(), 6 * layout.nModuleSize);
  std::ifstream config(dir / ("7.config" + std::string(layout.sSuffix)));
  const std::string sConfig((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  // Three modules give a duration of 6, so a module counts for 2.
  EXPECT_NE(sConfig.find("segmentDurations: 6, 6\n"), std::string::npos) << sConfig;
  EXPECT_NE(sConfig.find("currentDataTypeModuleSize: " + std::to_string(layout.nModuleSize) + "\n"), std::string::npos);

  // A start trigger first, a resume trigger opening the second segment, a pause closing each.
  const uint8_t anCommands[] = {1, 6, 3, 4, 6, 3};
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("module " + std::to_string(k));
    // For vbi, module 3 has its trigger at 3 * 660 + 5 = 1985.
    const size_t p = k * layout.nModuleSize + layout.nTriggerAt;
    EXPECT_EQ(aData[p], 0xA7);
    EXPECT_EQ(aData[p + 1], 0xB4);
    EXPECT_EQ(aData[p + 2], 0x10);
    EXPECT_EQ(aData[p + 3], anCommands[k]);
    EXPECT_EQ(le32(aData, p + 4), 0x01234567u);  // UID 0x0123456789ABCDEF, high word first
    EXPECT_EQ(le32(aData, p + 8), 0x89ABCDEFu);
    EXPECT_EQ(le32(aData, p + 12), 0u);
    EXPECT_EQ(aData[p + 16], 0);
    uint8_t nChecksum = 0xFF;
    // Starts from 0xFF and XORs in the first 16 trigger bytes. In module 0 the UID bytes cancel
    // out, leaving 0xA7 ^ 0xB4 ^ 0x10 ^ 0x01 = 0x02, so the stored checksum is 0xFD.
    for (size_t i = 0; i < 16; ++i) nChecksum ^= aData[p + i];
    EXPECT_EQ(aData[k * layout.nModuleSize + layout.nChecksumAt], nChecksum);
  }

  const cRunResult inspected =
      runStreamer({"inspect", "--dir", dir.string(), "--playtime", "7", "--backend", layout.sBackend, "--json"});
  ASSERT_EQ(inspected.nExit, 0) << inspected.sStderr;
  EXPECT_EQ(lineCount(inspected.sStdout), 1u);
  // The two pause triggers are the two 3s in anCommands, and the UID comes back in the decimal
  // form given to make.
  for (const char* sExpected : {"\"segmentsFound\":2", "\"pauseTriggers\":2", "\"badChecksums\":0", "\"problems\":[]",
                                "\"uid\":81985529216486895", "\"trigger\":\"RESUME_PRODUCTION\""})
    EXPECT_NE(inspected.sStdout.find(sExpected), std::string::npos) << sExpected << " in " << inspected.sStdout;

  // Without --backend the data file present decides.
  const cRunResult found = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "7", "--json"});
  ASSERT_EQ(found.nExit, 0) << found.sStderr;
  // Comparing the whole output shows that finding the back end from the files changes nothing in
  // the report.
  EXPECT_EQ(found.sStdout, inspected.sStdout);
}

// gtest allows only letters, digits and underscores in these names, so a new back end's name must
// keep to them or be converted here.
INSTANTIATE_TEST_SUITE_P(Backends, streamerMakeTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<cBackendLayout>& info) { return std::string(info.param.sBackend); });

TEST(streamerMakeDefaultsTest, MakesASmallMpegProductionInAFreshDirectory) {
  const cRunResult made = runStreamer({"make"});
  ASSERT_EQ(made.nExit, 0) << made.sStderr;
  // Without --dir the program picks the directory itself, and the last line of its output is how
  // the test learns the path. No cTempDir owns it, hence the remove_all at the end.
  const std::filesystem::path dir = lastLine(made.sStdout);
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << made.sStdout;
  EXPECT_EQ(std::filesystem::file_size(dir / "1.modules.mpeg"), 12u * 752u);
  std::ifstream config(dir / "1.config.mpeg");
  const std::string sConfig((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  // 940 leaves 188 bytes above the module size of 752, so the defaults meet the size rule that
  // ReportsSizesThatCannotPlay breaks.
  EXPECT_NE(sConfig.find("transportModuleSize: 940\n"), std::string::npos) << sConfig;
  EXPECT_TRUE(std::filesystem::exists(dir / "1.header.xml"));
  std::filesystem::remove_all(dir);
}

TEST(streamerInspectTest, ReportsATrailingPartialModuleAndAWrongChecksum) {
  const cTempDir scratch;
  const std::filesystem::path dir = scratch / "p";
  ASSERT_EQ(runStreamer({"make", "--dir", dir.string()}).nExit, 0);
  std::vector<uint8_t> aData = readBytes(dir / "1.modules.mpeg");
  // Offset 939 lies in the second module. Flipping one bit of the checksum leaves the trigger
  // bytes intact, so exactly one checksum is wrong.
  aData[752 + 187] ^= 0x01;        // module 1's checksum
  aData.resize(aData.size() + 100);  // a partial module
  // The temporary stream truncates the file and closes it at the end of this statement, so the
  // data is flushed before inspect starts.
  std::ofstream(dir / "1.modules.mpeg", std::ios::binary)
      .write(reinterpret_cast<const char*>(aData.data()), static_cast<std::streamsize>(aData.size()));

  const cRunResult text = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "1"});
  // Damage in the data is a finding and not a failure, so inspect still exits with 0.
  ASSERT_EQ(text.nExit, 0) << text.sStderr;
  EXPECT_NE(text.sStdout.find("trailing partial module of 100 bytes"), std::string::npos) << text.sStdout;
  EXPECT_NE(text.sStdout.find("1 trigger checksum(s) wrong"), std::string::npos) << text.sStdout;
  EXPECT_NE(text.sStdout.find("WRONG"), std::string::npos);
  const cRunResult json = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "1", "--json"});
  EXPECT_NE(json.sStdout.find("\"trailingBytes\":100"), std::string::npos) << json.sStdout;
  EXPECT_NE(json.sStdout.find("\"badChecksums\":1"), std::string::npos);
}

TEST(streamerInspectTest, WithoutBackendNeedsExactlyOneDataFile) {
  const cTempDir scratch;
  const std::filesystem::path dir = scratch / "p";
  // The directory exists but is empty, so the error is about the missing data file and not about
  // the path.
  std::filesystem::create_directories(dir);
  const cRunResult none = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "3"});
  EXPECT_EQ(none.nExit, 1);
  EXPECT_EQ(none.sStderr, "streamer: no data file of playtime 3 in " + dir.string() +
                              " (looked for 3.modules.mpeg, 3.modules.trigmodwrap, 3.modules.vbi); give --backend\n");

  // Both runs use the same directory and playtime; the files differ in suffix, so they end up side
  // by side and make the choice ambiguous.
  for (const char* sBackend : {"mpeg", "vbi"})
    ASSERT_EQ(runStreamer({"make", "--dir", dir.string(), "--playtime", "3", "--backend", sBackend}).nExit, 0);
  const cRunResult two = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "3"});
  EXPECT_EQ(two.nExit, 1);
  EXPECT_EQ(two.sStderr, "streamer: data files of more than one back end for playtime 3 in " + dir.string() +
                             ": 3.modules.mpeg, 3.modules.vbi; give --backend\n");
  // Naming the back end still settles it.
  EXPECT_EQ(runStreamer({"inspect", "--dir", dir.string(), "--playtime", "3", "--backend", "vbi"}).nExit, 0);
}

// The library's play check reaches inspect: sizes that cannot play are a problem, named with the file and key.
TEST(streamerInspectTest, ReportsSizesThatCannotPlay) {
  const cTempDir scratch;
  const std::filesystem::path dir = scratch / "p";
  ASSERT_EQ(runStreamer({"make", "--dir", dir.string()}).nExit, 0);
  // All values parse, but 500 is less than 752, so inspect succeeds and lists the sizes as a
  // problem.
  writeFileText(dir / "1.config.mpeg", "transportModuleSize: 500\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 8, 8, 8\n");
  const cRunResult json = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "1", "--json"});
  ASSERT_EQ(json.nExit, 0) << json.sStderr;
  // The message's own quotes appear escaped inside the JSON string. The expected text stops before
  // the closing quote, so the message may go on after 752.
  const std::string sExpected = "\"problems\":[\"" + (dir / "1.config.mpeg").string() +
                                ": \\\"transportModuleSize\\\" 500 is below \\\"currentDataTypeModuleSize\\\" 752\"";
  EXPECT_NE(json.sStdout.find(sExpected), std::string::npos) << json.sStdout;

  writeFileText(dir / "1.config.mpeg", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 75x2\nsegmentDurations: 8,,8\n");
  const cRunResult bad = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "1"});
  EXPECT_EQ(bad.nExit, 1);
  EXPECT_EQ(bad.sStderr, "streamer: " + (dir / "1.config.mpeg").string() +
                             " line 3: Input string was not in a correct format. (\"segmentDurations: 8,,8\")\n");
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
