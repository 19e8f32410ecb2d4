/*
 * Checks how cTextLineReader splits a file into lines and when it lets go of the file. Nearly all
 * the tests go through readAllLines, which writes the content to a temporary file and collects
 * lines until ReadLine returns false. One table covers the forms of line ends and the byte order
 * mark. A second set of long lines puts the same line ends on either side of a chunk boundary,
 * where a CR and its LF can arrive in different chunks.
 */
#include "Streamer/platform/cTextLineReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "Streamer/platform/errors.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer {
namespace {

using Testing::cTempDir;
using tLines = std::vector<std::string>;

// The chunk tests build their line lengths around this value, so they meet the boundary only while
// the reader fetches its data in chunks of this size.
constexpr size_t kChunk = 4096;
const std::string kBom = "\xEF\xBB\xBF";

tLines readAllLines(const std::string& sContent) {
  cTempDir dir;
  cTextLineReader reader(dir.Write("text.txt", sContent));
  tLines aLines;
  // Old text in the caller's string must be replaced; if ReadLine appended to it, the first line
  // would begin with "stale".
  std::string sLine = "stale";
  while (reader.ReadLine(sLine)) aLines.push_back(sLine);
  EXPECT_FALSE(reader.ReadLine(sLine));  // the end stays the end
  return aLines;
}

struct tLinesCase {
  const char* sName;
  std::string sContent;
  tLines aExpected;
};

class cTextLineReaderLinesTest : public testing::TestWithParam<tLinesCase> {};

TEST_P(cTextLineReaderLinesTest, SplitsLines) { EXPECT_EQ(readAllLines(GetParam().sContent), GetParam().aExpected); }

// A line end closes a line and does not open another, so "a\n" is one line, while text after the
// last end still counts as a line. CR LF is one end, but LF CR is two: "\n\r\n\r" splits into LF,
// CR LF and CR, giving three empty lines.
INSTANTIATE_TEST_SUITE_P(
    cTextLineReaderTest, cTextLineReaderLinesTest,
    testing::Values(tLinesCase{"Empty", "", {}},
                    tLinesCase{"OnlyBom", kBom, {}},
                    tLinesCase{"OneLineWithEnd", "a\n", {"a"}},
                    tLinesCase{"NoFinalLineEnd", "a\nb", {"a", "b"}},
                    tLinesCase{"Lf", "one\ntwo\n", {"one", "two"}},
                    tLinesCase{"Cr", "one\rtwo\r", {"one", "two"}},
                    tLinesCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
                    tLinesCase{"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                    tLinesCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                    tLinesCase{"BlankLines", "\n\r\n\r", {"", "", ""}},
                    tLinesCase{"BomSkipped", kBom + "key: 1\r\n", {"key: 1"}},
                    tLinesCase{"BomOnlyAtStart", "a\n" + kBom + "b", {"a", kBom + "b"}},
                    tLinesCase{"WhiteSpaceKept", "  a \t\n", {"  a \t"}},
                    tLinesCase{"Utf8Kept", "caf\xC3\xA9\n", {"caf\xC3\xA9"}}),
    [](const testing::TestParamInfo<tLinesCase>& info) { return info.param.sName; });

// Lines ending near the end of the first chunk: the end of the line, or the LF of its CR LF,
// falls on either side of the boundary.
class cTextLineReaderChunkTest : public testing::TestWithParam<size_t> {};

TEST_P(cTextLineReaderChunkTest, LineEndsAcrossTheChunkBoundary) {
  const std::string sLong(GetParam(), 'x');
  for (const char* sEnd : {"\r\n", "\r", "\n"}) {
    EXPECT_EQ(readAllLines(sLong + sEnd + "b"), (tLines{sLong, "b"})) << "end " << testing::PrintToString(sEnd);
    EXPECT_EQ(readAllLines(sLong + sEnd), (tLines{sLong})) << "end " << testing::PrintToString(sEnd);
    // The mark moves everything on by 3 bytes. With a length of 4092, the CR then lies at offset
    // 4095, the last of the first chunk, and its LF at 4096; without the mark, the length 4095
    // does this.
    EXPECT_EQ(readAllLines(kBom + sLong + sEnd + "b"), (tLines{sLong, "b"})) << "end " << testing::PrintToString(sEnd);
  }
}

// The last two lengths make a line that has to be put together from several chunks.
INSTANTIATE_TEST_SUITE_P(cTextLineReaderTest, cTextLineReaderChunkTest,
                         testing::Values(kChunk - 5, kChunk - 4, kChunk - 3, kChunk - 2, kChunk - 1, kChunk,
                                         kChunk + 1, 3 * kChunk - 1, 3 * kChunk + 7));

TEST(cTextLineReaderTest, MissingFileIsNotFound) {
  cTempDir dir;
  EXPECT_THROW(cTextLineReader((dir.Path() / "missing.txt").string()), cFileNotFoundError);
}

TEST(cTextLineReaderTest, CloseReleasesTheFile) {
  cTempDir dir;
  const std::string sName = dir.Write("text.txt", "a\nb\n");
  const size_t nOpenBefore = Testing::openFileDescriptorCount();
  {
    cTextLineReader reader(sName);
    std::string sLine;
    ASSERT_TRUE(reader.ReadLine(sLine));
    EXPECT_EQ(Testing::openFileDescriptorCount(), nOpenBefore + 1);
    reader.Close();
    // Close must release the descriptor while the reader still exists; the block below leaves that
    // to the destructor, with nothing read.
    EXPECT_EQ(Testing::openFileDescriptorCount(), nOpenBefore);
  }
  {
    cTextLineReader reader(sName);
  }
  EXPECT_EQ(Testing::openFileDescriptorCount(), nOpenBefore);
}

}  // namespace
}  // namespace Brenlow::Streamer
