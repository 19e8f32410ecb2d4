/*
 * Cues a playtime from small configuration and module files written to a temporary directory, then
 * checks the resulting record, the logged lines, the raised error and the number of open file
 * descriptors. A bench writes the files, names the directory to the streamer and clears the
 * logger, after which the test calls internalCueContent. The record is then read back through the
 * test's own streamer class, because a cue that throws returns nothing. Tables of cases drive the
 * parameterised tests. The plain tests run sequences in which what an earlier cue left in the
 * record matters, so there the order of writing, clearing the log and cueing is part of the check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Streamer/platform/errors.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cTestStreamer.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {
namespace {

using cLine = cCapturingLogger::cLine;
using cProductionInfo = cStreamer::cProductionInfo;

// A test back end that also lets the test read a record that was never cued successfully.
class cCueStreamer : public cTestStreamer {
public:
  using cTestStreamer::cTestStreamer;

  // Gives the stored record itself, or null when the ID has none. Tests of failing cues therefore
  // assert on null before they look at fields, and a test can compare this pointer with the one a
  // cue returned to prove that no copy was made.
  std::shared_ptr<cProductionInfo> record(int32_t nPlaytimeId) const {
    auto found = m_pProductionInfos.TryGet(nPlaytimeId);
    return found ? *found : nullptr;
  }
};

struct tCaught {
  std::string sKind;  // "none" when nothing was raised
  std::string sMessage;
  // Filled from cFileNotFoundError alone; other errors leave it empty.
  std::string sFileName;
};

// Turns a throw into plain values, so that a test can go on to examine the record and the log
// after a failed cue. Something thrown that does not derive from std::exception passes through and
// fails the test.
template <typename tCall>
tCaught caughtFrom(tCall&& call) {
  // Handlers are tried in order, so the specific one stands first; the std::exception handler
  // would return an empty file name.
  try {
    call();
  } catch (const cFileNotFoundError& e) {
    return {errorKindName(e), e.what(), e.get_FileName()};
  } catch (const std::exception& e) {
    return {errorKindName(e), e.what(), ""};
  }
  return {"none", "", ""};
}

// One playtime directory with its logger and streamer; the logger is cleared once the
// directory is set, so a test sees only what the cue logs.
struct cCueBench {
  explicit cCueBench(std::string sSuffix = ".mpeg")
      : m_sSuffix(std::move(sSuffix)), m_streamer(m_sSuffix) {
    m_streamer.set_Logger(m_pLogger);
  }

  // The module file holds 188 bytes whatever the configuration says. A case that expects a module
  // size of 940 thus shows that the sizes come from the configuration text and not from the length
  // of the data.
  void prepare(int32_t nId, const std::string& sConfig, bool bWithData = true) {
    writeConfig(nId, sConfig);
    if (bWithData) {
      const std::vector<uint8_t> aModule(188, 0x47);
      writeBytes(m_dir.Path() / (std::to_string(nId) + ".modules" + m_sSuffix), aModule);
    }
    m_streamer.SetContentDirectory(nId, m_dir.Text());
    m_pLogger->Clear();
  }

  // Kept apart from prepare so that a test can swap the configuration between two cues, or write
  // one without naming its directory to the streamer. It leaves the logger alone, so a caller that
  // compares log lines after a second cue clears it first.
  void writeConfig(int32_t nId, const std::string& sConfig) {
    writeText(m_dir.Path() / (std::to_string(nId) + ".config" + m_sSuffix), sConfig);
  }

  // A file name as the streamer writes it: the stored directory ends with "\".
  std::string systemName(int32_t nId, const std::string& sPart) const {
    return m_dir.Text() + "\\" + std::to_string(nId) + sPart + m_sSuffix;
  }

  // Must stay declared before m_streamer. Members are built in order of declaration, and the
  // constructor moves its argument into this one and then builds the streamer from it.
  std::string m_sSuffix;
  cTempDir m_dir;
  std::shared_ptr<cCapturingLogger> m_pLogger = std::make_shared<cCapturingLogger>();
  cCueStreamer m_streamer;
};

// The helpers from here on build expected log lines. Both the number and the exact text take part
// in the comparison with the logger's lines, so a change of wording in the streamer has to be
// repeated here.
cLine cueing(int32_t nId) { return {3, "Cueing playtime ID " + std::to_string(nId)}; }
cLine cued(int32_t nId) { return {3, "Playtime ID " + std::to_string(nId) + " cued."}; }
// nDynamic is the size after derivation, because this line is logged once the whole file has been
// read: 940, 752 and 188 for a file that gives only the first two.
cLine sizes(int32_t nModule, int32_t nStatic, int32_t nDynamic) {
  return {4, "Sizes: Module = " + std::to_string(nModule) + "; Static = " + std::to_string(nStatic) +
                 "; Dynamic = " + std::to_string(nDynamic)};
}
// Numbers start at 1 and run over the whole list that is passed, so {10, 20, 30, 40} ends with
// "Segment 4: 40". An empty list gives no lines.
std::vector<cLine> segmentLines(const std::vector<int32_t>& alDurations) {
  std::vector<cLine> aLines;
  for (size_t i = 0; i < alDurations.size(); ++i)
    aLines.push_back({4, "Segment " + std::to_string(i + 1) + ": " + std::to_string(alDurations[i])});
  return aLines;
}
// Takes the first list by value because it is extended and returned, which lets calls be nested to
// build up a longer log.
std::vector<cLine> concat(std::vector<cLine> a, const std::vector<cLine>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sizes, data type and the dynamic-size derivation of one successful cue.

struct tSizesCase {
  const char* sName;
  // Names the files and also selects the derivation: the same configuration text gives another
  // dynamic size under ".trigmodwrap" than under ".mpeg".
  const char* sSuffix;
  const char* sConfig;
  int32_t nModule;
  int32_t nStatic;
  // The size expected after the cue, which can differ from a dynamicDataSize line in the same
  // configuration.
  int32_t nDynamic;
  int32_t nDataType;
};

// With ".mpeg", data type 0 or no dataType line gives module minus static, 940 - 752 = 188, even
// if the file says 100. Type 1 copies the static size, 752, and type 2 keeps the file's 100, or 0
// without such a line. With ".trigmodwrap" the file's value stays for types 0 and 1. The order of
// the lines does not matter, since the derivation follows the reading. A number ends at the first
// character that does not belong to it, so "188 bytes" reads as 188 and "940: 5" as 940.
const tSizesCase kSizesCases[] = {
    {"StaticDerivesModuleMinusStatic", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\n", 940, 752, 188, 0},
    {"StaticReplacesTheFilesDynamicSize", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\ndynamicDataSize: 100\n", 940,
     752, 188, 0},
    {"NoDataTypeLineDerivesAsStatic", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndynamicDataSize: 100\n", 940, 752, 188, 0},
    {"DynamicTakesTheStaticSize", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 1\ndynamicDataSize: 100\n", 940,
     752, 752, 1},
    {"DynamicSizeLineBeforeDataType", ".mpeg",
     "dynamicDataSize: 100\ndataType: 1\ncurrentDataTypeModuleSize: 752\ntransportModuleSize: 940\n", 940,
     752, 752, 1},
    {"OtherDataTypeKeepsTheFilesDynamicSize", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 2\ndynamicDataSize: 100\n", 940,
     752, 100, 2},
    {"OtherDataTypeWithoutDynamicSizeKeepsZero", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 2\n", 940, 752, 0, 2},
    {"VbiDerivesToo", ".vbi", "transportModuleSize: 990\ncurrentDataTypeModuleSize: 660\n", 990, 660, 330, 0},
    {"OpenTvStaticKeepsTheFilesDynamicSize", ".trigmodwrap",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\ndynamicDataSize: 100\n", 940,
     752, 100, 0},
    {"OpenTvDynamicKeepsTheFilesDynamicSize", ".trigmodwrap",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 1\ndynamicDataSize: 100\n", 940,
     752, 100, 1},
    {"OpenTvWithoutDynamicSizeKeepsZero", ".trigmodwrap",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\n", 940, 752, 0, 0},
    {"NumberFollowedByAUnit", ".mpeg", "transportModuleSize: 188 bytes\ncurrentDataTypeModuleSize: 188\n", 188,
     188, 0, 0},
    {"TextBetweenKeyAndColonIsIgnored", ".mpeg",
     "transportModuleSize (bytes): 188\ncurrentDataTypeModuleSize: 100\n", 188, 100, 88, 0},
    {"KeysAreCaseSensitive", ".mpeg",
     "TransportModuleSize: 999\ntransportModuleSize: 940\nCurrentDataTypeModuleSize: 1\n"
     "currentDataTypeModuleSize: 752\nDataType: 1\n",
     940, 752, 188, 0},
    {"KeyMustOpenTheTrimmedLine", ".mpeg",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\n# dataType: 1\nx dynamicDataSize: 5\n"
     "#transportModuleSize: 1\n-currentDataTypeModuleSize: 2\n;segmentDurations: 30\n",
     940, 752, 188, 0},
    {"LinesAreTrimmed", ".mpeg", "  \ttransportModuleSize :\t 940 \t\n   currentDataTypeModuleSize:752   \n",
     940, 752, 188, 0},
    {"ValueIsAfterTheFirstColon", ".mpeg", "transportModuleSize: 940: 5\ncurrentDataTypeModuleSize: 752:8\n",
     940, 752, 188, 0},
    {"LastNumberLineWins", ".mpeg",
     "transportModuleSize: 1\ntransportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 1\n"
     "dataType: 0\n",
     940, 752, 188, 0},
    {"LeadingZerosAndTheLargestInt32", ".mpeg",
     "transportModuleSize: 2147483647\ncurrentDataTypeModuleSize: 00752\n", INT32_MAX, 752, INT32_MAX - 752, 0},
    {"BlankAndUnknownLinesAreIgnored", ".mpeg",
     "\n   \n[production]\nname: x\ntransportModuleSize: 940\n\ncurrentDataTypeModuleSize: 752\n\n", 940, 752,
     188, 0},
    {"EmptyFileLeavesZeros", ".mpeg", "", 0, 0, 0, 0},
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Failure messages then show the case name instead of the raw bytes of the struct. The
// other case types follow the same pattern.
void PrintTo(const tSizesCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueSizesTest : public ::testing::TestWithParam<tSizesCase> {};

TEST_P(cStreamerCueSizesTest, Behaviour) {
  const tSizesCase& c = GetParam();
  cCueBench bench(c.sSuffix);
  bench.prepare(77, c.sConfig);
  // Counted after the bench has written its files and again at the end, so a configuration file
  // left open by the cue shows up as a difference.
  const size_t nDescriptors = openFileDescriptorCount();

  auto pInfo = bench.m_streamer.internalCueContent(77);

  ASSERT_NE(pInfo, nullptr);
  // The cue hands out the stored record, not a copy; later tests rely on this when they watch a
  // record through a pointer from an earlier cue.
  EXPECT_EQ(pInfo, bench.m_streamer.record(77));
  EXPECT_EQ(pInfo->get_TransportModuleSize(), c.nModule);
  EXPECT_EQ(pInfo->get_StaticDataSize(), c.nStatic);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), c.nDynamic);
  EXPECT_EQ(pInfo->get_DataType(), c.nDataType);
  EXPECT_TRUE(pInfo->get_Cued());
  EXPECT_TRUE(bench.m_streamer.IsCued(77));
  // No case here has a line that opens with the segmentDurations key; the one in
  // KeyMustOpenTheTrimmedLine starts with ";" and so must not count.
  EXPECT_FALSE(pInfo->get_UsesSegments());
  EXPECT_TRUE(pInfo->m_alSegmentDurations.empty());
  // Comparing the full list also catches extra lines and a wrong order: the sizes come before the
  // closing line.
  EXPECT_EQ(bench.m_pLogger->Lines(),
            (std::vector<cLine>{cueing(77), sizes(c.nModule, c.nStatic, c.nDynamic), cued(77)}));
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

// The case name becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueSizesTest, ::testing::ValuesIn(kSizesCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// The segment-duration list scan.

struct tSegmentCase {
  const char* sName;
  const char* sValue;
  const char* sKind;  // "none" or the error raised
  // Compared only when sKind is "none"; an empty list there is a real expectation, as in
  // EmptyValue.
  std::vector<int32_t> alDurations;
};

// A comma, a semicolon or a blank ends a piece, and a blank right after a comma is absorbed, so
// "30, 45" gives two values. A comma after a blank or after another comma is a format error, as in
// "30 , 45" and "30,,45". One separator at the end adds nothing: "30,45," gives 30 and 45. A piece
// may carry one sign, and its range is that of int32_t, so 2147483647 passes and 2147483648
// overflows.
const tSegmentCase kSegmentCases[] = {
    {"Commas", "30,45,60", "none", {30, 45, 60}},
    {"CommaAndBlank", "30, 45, 60", "none", {30, 45, 60}},
    {"Semicolons", "30;45;60", "none", {30, 45, 60}},
    {"Blanks", "30 45 60", "none", {30, 45, 60}},
    {"TrailingSeparatorIsDropped", "30,45,", "none", {30, 45}},
    {"OneDigitLastPieceIsKept", "30,5", "none", {30, 5}},
    {"OneDigitLastPieceAfterBlank", "30, 5", "none", {30, 5}},
    {"SingleOneDigitValue", "5", "none", {5}},
    {"SingleValue", "1800", "none", {1800}},
    {"SignAfterSeparator", "30,-5,+7", "none", {30, -5, 7}},
    {"Int32Limits", "2147483647,-2147483648", "none", {INT32_MAX, INT32_MIN}},
    {"EmptyValue", "", "none", {}},
    {"DoubleComma", "30,,45", "cFormatError", {}},
    {"BlankBeforeComma", "30 , 45", "cFormatError", {}},
    {"LetterFirst", "x30", "cFormatError", {}},
    {"DoubleSign", "30,--5", "cFormatError", {}},
    {"PieceTooLarge", "30,2147483648", "cOverflowError", {}},
    {"PieceTooSmall", "30,-2147483649", "cOverflowError", {}},
    {"LongPieceTooLarge", "99999999999999999999", "cOverflowError", {}},
};

void PrintTo(const tSegmentCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueSegmentsTest : public ::testing::TestWithParam<tSegmentCase> {};

TEST_P(cStreamerCueSegmentsTest, Behaviour) {
  const tSegmentCase& c = GetParam();
  cCueBench bench;
  // Kept as its own string because the error must quote it. The quoted text is trimmed, so a
  // failing value that ended in a blank would not match.
  const std::string sLine = std::string("segmentDurations: ") + c.sValue;
  // The segment line stands third, which fixes the line number expected in the error, and the
  // sizes before it are valid, so a failure can come only from the list.
  bench.prepare(77, "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\n" + sLine + "\n");
  const size_t nDescriptors = openFileDescriptorCount();

  const tCaught caught = caughtFrom([&] { bench.m_streamer.internalCueContent(77); });

  auto pInfo = bench.m_streamer.record(77);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(caught.sKind, c.sKind) << caught.sMessage;
  if (caught.sKind == "none") {
    EXPECT_EQ(pInfo->m_alSegmentDurations, c.alDurations);
    // Holds for the empty value too: the key line itself turns segments on, not the number of
    // durations found.
    EXPECT_TRUE(pInfo->get_UsesSegments());
    EXPECT_TRUE(pInfo->get_Cued());
    EXPECT_EQ(bench.m_pLogger->Lines(),
              concat(concat({cueing(77)}, segmentLines(c.alDurations)), {sizes(940, 752, 188), cued(77)}));
  } else {
    // The error names the file, the line and its text; nothing after the failing line happens.
    EXPECT_TRUE(caught.sMessage.starts_with(bench.systemName(77, ".config") + " line 3: ")) << caught.sMessage;
    EXPECT_TRUE(caught.sMessage.ends_with(" (\"" + sLine + "\")")) << caught.sMessage;
    EXPECT_FALSE(pInfo->get_UsesSegments());
    EXPECT_FALSE(pInfo->get_Cued());
    // The derivation comes after the last line is read, so a failing line leaves the initial 0
    // although both sizes are already known.
    EXPECT_EQ(pInfo->get_DynamicDataSize(), 0);
    EXPECT_EQ(bench.m_pLogger->Lines(), std::vector<cLine>{cueing(77)});
  }
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueSegmentsTest, ::testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// Each segmentDurations line logs the list collected so far: two lines for {10, 20}, then four for
// {10, 20, 30, 40}. The second pass expects the same result, which holds only if the cue empties
// the list first; otherwise it would end with eight values.
TEST(cStreamerCueTest, SegmentLinesAddUpAndEveryCueStartsFromAnEmptyList) {
  cCueBench bench;
  bench.prepare(77,
                "transportModuleSize: 940\nsegmentDurations: 10,20\ncurrentDataTypeModuleSize: 752\n"
                "segmentDurations: 30,40\n");
  const auto expected =
      concat(concat(concat({cueing(77)}, segmentLines({10, 20})), segmentLines({10, 20, 30, 40})),
             {sizes(940, 752, 188), cued(77)});

  for (int nCue = 1; nCue <= 2; ++nCue) {
    SCOPED_TRACE(nCue);
    // Without this, the second pass would compare the lines of both cues with the expectation for
    // one.
    bench.m_pLogger->Clear();
    auto pInfo = bench.m_streamer.internalCueContent(77);
    EXPECT_EQ(pInfo->m_alSegmentDurations, (std::vector<int32_t>{10, 20, 30, 40}));
    EXPECT_TRUE(pInfo->get_UsesSegments());
    EXPECT_EQ(bench.m_pLogger->Lines(), expected);
  }
}

// A line that fails: what was raised, logged, and left in a record cued for the first time.

struct tFailureCase {
  const char* sName;
  const char* sConfig;
  const char* sKind;
  // Counted from 1, with blank and comment lines included.
  int nLine;
  // The text as the error quotes it, without the blanks around it in the file.
  const char* sTrimmedLine;
  // The values from here on are what the lines before the failing one have already stored; a field
  // those lines do not set stays 0.
  int32_t nModule;
  int32_t nStatic;
  int32_t nDataType;
  bool bUsesSegments;
  // Segments logged by earlier, complete lines. The failing line logs none, not even for its valid
  // first piece.
  std::vector<int32_t> alLoggedSegments;
};

const tFailureCase kFailureCases[] = {
    {"ThirdLineLeavesTheFirstTwo", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: x\n",
     "cFormatError", 3, "dataType: x", 940, 752, 0, false, {}},
    {"MinusSign", "transportModuleSize: -1\n", "cFormatError", 1, "transportModuleSize: -1", 0, 0, 0, false, {}},
    {"PlusSign", "transportModuleSize: 940\ncurrentDataTypeModuleSize: +5\n", "cFormatError", 2,
     "currentDataTypeModuleSize: +5", 940, 0, 0, false, {}},
    {"EmptyNumber", "dataType: 1\ntransportModuleSize:\n", "cFormatError", 2, "transportModuleSize:", 0, 0, 1,
     false, {}},
    {"NumberKeyWithoutColon", "transportModuleSize: 940\n   dynamicDataSize 188  \n", "cFormatError", 2,
     "dynamicDataSize 188", 940, 0, 0, false, {}},
    {"SegmentKeyWithoutColon", "dataType: 1\nsegmentDurations 30,45\n", "cFormatError", 2,
     "segmentDurations 30,45", 0, 0, 1, false, {}},
    {"LineNumbersCountBlankAndCrLfLines",
     "\r\n# sizes\r\ntransportModuleSize: 940\r\n\r\nsegmentDurations: 30 , 45\r\n", "cFormatError", 5,
     "segmentDurations: 30 , 45", 940, 0, 0, false, {}},
    {"NumberTooLarge",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 1\ndynamicDataSize: 99999999999\n",
     "cOverflowError", 4, "dynamicDataSize: 99999999999", 940, 752, 1, false, {}},
    {"JustPastInt32", "transportModuleSize: 2147483648\n", "cOverflowError", 1, "transportModuleSize: 2147483648",
     0, 0, 0, false, {}},
    {"PieceTooLargeInASecondSegmentLine",
     "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 10,20\n"
     "segmentDurations: 30,2147483648\n",
     "cOverflowError", 4, "segmentDurations: 30,2147483648", 940, 752, 0, true, {10, 20}},
};

void PrintTo(const tFailureCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueFailureTest : public ::testing::TestWithParam<tFailureCase> {};

TEST_P(cStreamerCueFailureTest, Behaviour) {
  const tFailureCase& c = GetParam();
  cCueBench bench;
  bench.prepare(77, c.sConfig);
  const size_t nDescriptors = openFileDescriptorCount();

  const tCaught caught = caughtFrom([&] { bench.m_streamer.internalCueContent(77); });

  EXPECT_EQ(caught.sKind, c.sKind) << caught.sMessage;
  // Compares the message up to its first ": ", which covers file name and line number; the closing
  // quotation is checked next, and the wording between them is left open. Without a ": " the sum
  // wraps around to 1, so one character at most is left and the comparison fails.
  EXPECT_EQ(caught.sMessage.substr(0, caught.sMessage.find(": ") + 2),
            bench.systemName(77, ".config") + " line " + std::to_string(c.nLine) + ": ");
  EXPECT_TRUE(caught.sMessage.ends_with(std::string(" (\"") + c.sTrimmedLine + "\")")) << caught.sMessage;

  auto pInfo = bench.m_streamer.record(77);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(pInfo->get_TransportModuleSize(), c.nModule);
  EXPECT_EQ(pInfo->get_StaticDataSize(), c.nStatic);
  EXPECT_EQ(pInfo->get_DataType(), c.nDataType);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 0);  // not derived
  EXPECT_EQ(pInfo->get_UsesSegments(), c.bUsesSegments);
  EXPECT_FALSE(pInfo->get_Cued());
  EXPECT_FALSE(bench.m_streamer.IsCued(77));
  EXPECT_EQ(bench.m_pLogger->Lines(), concat({cueing(77)}, segmentLines(c.alLoggedSegments)));
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// Lines are stored as they are read, with no rollback: the new 1000 stays while the static size is
// still the old 752 and the dynamic size the old 188. The cued flag is not reset when a cue
// starts, so a record that was cued once remains so after the failure.
TEST(cStreamerCueTest, FailedRecueKeepsCuedAndEarlierValuesWithoutDerivation) {
  cCueBench bench;
  bench.prepare(77, "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\n");
  bench.m_streamer.internalCueContent(77);
  bench.writeConfig(77, "transportModuleSize: 1000\ncurrentDataTypeModuleSize: x\n");
  bench.m_pLogger->Clear();

  EXPECT_EQ(caughtFrom([&] { bench.m_streamer.internalCueContent(77); }).sKind, "cFormatError");

  auto pInfo = bench.m_streamer.record(77);
  EXPECT_EQ(pInfo->get_TransportModuleSize(), 1000);
  EXPECT_EQ(pInfo->get_StaticDataSize(), 752);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 188);  // a derivation would give 248
  EXPECT_TRUE(pInfo->get_Cued());
  EXPECT_TRUE(bench.m_streamer.IsCued(77));
  EXPECT_EQ(bench.m_pLogger->Lines(), std::vector<cLine>{cueing(77)});
}

// Keys absent from the new file keep their stored values, yet the derivation looks only at what
// this file says. The stored type stays 1, which would give 752, but without a dataType line the
// result is 1880 - 752 = 1128.
TEST(cStreamerCueTest, RepeatedCueOverwritesWhatTheFileNames) {
  cCueBench bench;
  bench.prepare(77,
                "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 1\n"
                "segmentDurations: 10,20\n");
  auto pFirst = bench.m_streamer.internalCueContent(77);
  EXPECT_EQ(pFirst->get_DynamicDataSize(), 752);

  // No dataType line: this cue derives as for static data, whatever the record held before.
  bench.writeConfig(77, "transportModuleSize: 1880\n");
  bench.m_pLogger->Clear();
  auto pSecond = bench.m_streamer.internalCueContent(77);

  EXPECT_EQ(pSecond, pFirst);
  EXPECT_EQ(pSecond->get_TransportModuleSize(), 1880);
  EXPECT_EQ(pSecond->get_StaticDataSize(), 752);
  EXPECT_EQ(pSecond->get_DataType(), 1);
  EXPECT_EQ(pSecond->get_DynamicDataSize(), 1128);
  // The list is emptied at the start of the cue, but the flag below is not reset by a file without
  // segment lines, so the two can differ after a second cue.
  EXPECT_TRUE(pSecond->m_alSegmentDurations.empty());
  EXPECT_TRUE(pSecond->get_UsesSegments());
  EXPECT_TRUE(pSecond->get_Cued());
  EXPECT_EQ(bench.m_pLogger->Lines(), (std::vector<cLine>{cueing(77), sizes(1880, 752, 1128), cued(77)}));
}

// Line ends and the byte-order mark of the configuration file.

struct tEncodingCase {
  const char* sName;
  // A std::string, not a char pointer as in the other tables, because some cases are joined with
  // kBom at run time.
  std::string sConfig;
};

// The UTF-8 byte-order mark. It must stay above the table: both are initialised at run time in
// order of definition, and the table reads it.
const std::string kBom = "\xEF\xBB\xBF";

// The same three lines in each case, so that one set of expectations serves the whole table.
const tEncodingCase kEncodingCases[] = {
    {"Lf", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 30,45\n"},
    {"CrLf", "transportModuleSize: 940\r\ncurrentDataTypeModuleSize: 752\r\nsegmentDurations: 30,45\r\n"},
    {"Cr", "transportModuleSize: 940\rcurrentDataTypeModuleSize: 752\rsegmentDurations: 30,45\r"},
    {"Mixed", "transportModuleSize: 940\r\ncurrentDataTypeModuleSize: 752\rsegmentDurations: 30,45\n"},
    {"NoFinalLineEnd", "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 30,45"},
    {"BomLf", kBom + "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 30,45\n"},
    {"BomCrLf",
     kBom + "transportModuleSize: 940\r\ncurrentDataTypeModuleSize: 752\r\nsegmentDurations: 30,45\r\n"},
    {"BomCr", kBom + "transportModuleSize: 940\rcurrentDataTypeModuleSize: 752\rsegmentDurations: 30,45"},
};

void PrintTo(const tEncodingCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueEncodingTest : public ::testing::TestWithParam<tEncodingCase> {};

// A line end that was not recognised would run lines together and leave the static size or the
// list unset. A byte-order mark left in place would keep the first key from opening its line, and
// the module size would stay 0.
TEST_P(cStreamerCueEncodingTest, Behaviour) {
  cCueBench bench;
  bench.prepare(77, GetParam().sConfig);

  auto pInfo = bench.m_streamer.internalCueContent(77);

  EXPECT_EQ(pInfo->get_TransportModuleSize(), 940);
  EXPECT_EQ(pInfo->get_StaticDataSize(), 752);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 188);
  EXPECT_EQ(pInfo->m_alSegmentDurations, (std::vector<int32_t>{30, 45}));
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueEncodingTest, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// Missing files and unknown playtimes.

struct tMissingDataCase {
  const char* sName;
  // A directory under the data file's name must count as not found, so a mere test for existence
  // is not enough.
  bool bDataIsAFolder;
};

void PrintTo(const tMissingDataCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueMissingDataTest : public ::testing::TestWithParam<tMissingDataCase> {};

// The first cue fills the record, so the checks at the end can show that the failed one changed
// nothing. The data file is looked for before the configuration is read and before the segment
// list is emptied.
TEST_P(cStreamerCueMissingDataTest, Behaviour) {
  cCueBench bench;
  bench.prepare(77, "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 10,20\n");
  auto pInfo = bench.m_streamer.internalCueContent(77);
  // Read, this file would fail the cue with a format error.
  bench.writeConfig(77, "transportModuleSize: x\nsegmentDurations: 30\n");
  const auto dataPath = bench.m_dir.Path() / "77.modules.mpeg";
  std::filesystem::remove(dataPath);
  if (GetParam().bDataIsAFolder) std::filesystem::create_directory(dataPath);
  bench.m_pLogger->Clear();
  const size_t nDescriptors = openFileDescriptorCount();

  const tCaught caught = caughtFrom([&] { bench.m_streamer.internalCueContent(77); });

  const std::string sDataFile = bench.systemName(77, ".modules");
  EXPECT_EQ(caught.sKind, "cFileNotFoundError");
  EXPECT_EQ(caught.sMessage, "Couldn't find content data file!");
  EXPECT_EQ(caught.sFileName, sDataFile);
  EXPECT_EQ(bench.m_pLogger->Lines(), (std::vector<cLine>{cueing(77), {4, "File not found: " + sDataFile}}));
  // pInfo is the record the failed cue worked on, so a change made by that cue would show here.
  EXPECT_EQ(pInfo->get_TransportModuleSize(), 940);
  EXPECT_EQ(pInfo->get_StaticDataSize(), 752);
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 188);
  EXPECT_EQ(pInfo->m_alSegmentDurations, (std::vector<int32_t>{10, 20}));
  EXPECT_TRUE(pInfo->get_Cued());
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueMissingDataTest,
                         ::testing::Values(tMissingDataCase{"NoFile", false}, tMissingDataCase{"AFolder", true}),
                         [](const auto& info) { return std::string(info.param.sName); });

// The list still holds 10 and 20, so the configuration file is opened before the list is emptied.
// In contrast to an absent data file, no "File not found" line is logged; the error alone carries
// the name.
TEST(cStreamerCueTest, MissingConfigurationFileRaisesTheOpenErrorAndChangesNothing) {
  cCueBench bench;
  bench.prepare(77, "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\nsegmentDurations: 10,20\n");
  auto pInfo = bench.m_streamer.internalCueContent(77);
  std::filesystem::remove(bench.m_dir.Path() / "77.config.mpeg");
  bench.m_pLogger->Clear();
  const size_t nDescriptors = openFileDescriptorCount();

  const tCaught caught = caughtFrom([&] { bench.m_streamer.internalCueContent(77); });

  EXPECT_EQ(caught.sKind, "cFileNotFoundError");
  EXPECT_EQ(caught.sFileName, bench.systemName(77, ".config"));
  EXPECT_EQ(bench.m_pLogger->Lines(), std::vector<cLine>{cueing(77)});
  EXPECT_EQ(pInfo->get_DynamicDataSize(), 188);
  EXPECT_EQ(pInfo->m_alSegmentDurations, (std::vector<int32_t>{10, 20}));
  EXPECT_TRUE(pInfo->get_Cued());
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

// Uses writeConfig without prepare, so the streamer has no directory for 99. Its configuration is
// invalid, so reading it would raise a format error instead. The opening log line comes before the
// directory lookup, and the failed cue does not register the ID.
TEST(cStreamerCueTest, UnsetPlaytimeRaisesBeforeAnyFileIsTouched) {
  cCueBench bench;
  // Files for 99 lie in a folder that nobody named.
  bench.writeConfig(99, "transportModuleSize: x\n");
  const size_t nDescriptors = openFileDescriptorCount();

  const tCaught caught = caughtFrom([&] { bench.m_streamer.internalCueContent(99); });

  EXPECT_EQ(caught.sKind, "cArgumentError");
  EXPECT_EQ(caught.sMessage, "Location of playtime 99 not set!");
  EXPECT_EQ(bench.m_pLogger->Lines(), std::vector<cLine>{cueing(99)});
  EXPECT_FALSE(bench.m_streamer.IsContentDirectorySet(99));
  EXPECT_EQ(openFileDescriptorCount(), nDescriptors);
}

// The file names: the ID in decimal, the stored directory read as a path.

struct tNamingCase {
  const char* sName;
  int32_t nId;
  // How the directory is handed over: as is, with a final "\", or with "\" throughout.
  int nForm;
};

void PrintTo(const tNamingCase& c, std::ostream* os) { *os << c.sName; }

class cStreamerCueNamingTest : public ::testing::TestWithParam<tNamingCase> {};

// Builds its own streamer instead of using the bench, because the bench hands the directory over
// in one fixed form.
TEST_P(cStreamerCueNamingTest, Behaviour) {
  const tNamingCase& c = GetParam();
  cTempDir dir;
  const std::string sId = std::to_string(c.nId);
  // With no dataType line the dynamic size is 99 - 66 = 33, a value that shows that this very file
  // was found and read.
  writeText(dir.Path() / (sId + ".config.vbi"), "transportModuleSize: 99\ncurrentDataTypeModuleSize: 66\n");
  writeBytes(dir.Path() / (sId + ".modules.vbi"), std::vector<uint8_t>(66, 0));
  std::string sDirectory = dir.Text();
  // Form 1 already ends with the separator that the streamer would add, and form 2 also needs "\"
  // to be read as a separator inside the path.
  if (c.nForm == 1) sDirectory += "\\";
  if (c.nForm == 2) std::replace(sDirectory.begin(), sDirectory.end(), '/', '\\');
  cCueStreamer streamer(".vbi");
  auto pLogger = std::make_shared<cCapturingLogger>();
  streamer.set_Logger(pLogger);
  streamer.SetContentDirectory(c.nId, sDirectory);

  auto pInfo = streamer.internalCueContent(c.nId);

  EXPECT_EQ(pInfo->get_DynamicDataSize(), 33);
  // Looks for single lines instead of comparing the whole log, since the logger is not cleared
  // after SetContentDirectory here.
  EXPECT_TRUE(pLogger->Contains(3, "Cueing playtime ID " + sId));
  EXPECT_TRUE(pLogger->Contains(3, "Playtime ID " + sId + " cued."));
}

// The ID goes into the file names as plain decimal text with its sign, so -5 reads
// "-5.config.vbi". Zero is an ordinary ID and not a mark for "unset".
INSTANTIATE_TEST_SUITE_P(Cases, cStreamerCueNamingTest,
                         ::testing::Values(tNamingCase{"Plain", 77, 0}, tNamingCase{"FinalBackslash", 77, 1},
                                           tNamingCase{"BackslashSeparators", 77, 2},
                                           tNamingCase{"NegativeId", -5, 0}, tNamingCase{"ZeroId", 0, 0},
                                           tNamingCase{"LargestId", INT32_MAX, 0}),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
