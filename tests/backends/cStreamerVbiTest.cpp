/*
 * Tests how a module is cut into 33-byte VBI lines and how blank lines fill the output up to 60. A
 * rig plays a real production to its end on a manual clock, which leaves the streamer with a
 * current production but no send thread at work. Each test then calls platformSendModule directly
 * and compares the captured packets, the log and the number of assertions raised. The play must
 * come first, since the production's sizes limit how many data lines go out.
 */
#include "Streamer/backends/cStreamerVbi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/backends/backendTestSupport.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using cVbi = cBackendAccess<cStreamerVbi>;
using tBytes = std::vector<uint8_t>;

// 33 bytes in all: the five leading bytes, 27 zeros up to length 32, then the closing 0xFF.
const tBytes kBlankLine = [] {
  tBytes aLine{0x9B, 0x2F, 0x15, 0x38, 0x49};
  aLine.resize(32, 0x00);
  aLine.push_back(0xFF);
  return aLine;
}();

// A VBI streamer whose current production has the given sizes: it has played its one module to
// the end, so the tests' own sends do not meet the send thread.
struct cVbiRig {
  cVbiRig() {
    streamer.set_Clock(pClock);
    streamer.set_Logger(pLogger);
    streamer.m_delegateSendPacketToOutput = capture.Callback();
  }

  // Its ASSERT macros return only from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void PlayToEnd(int32_t nStaticSize, int32_t nDynamicSize) {
    writeProduction(dir, 9, ".vbi", staticConfig(nStaticSize + nDynamicSize, nStaticSize),
                    patternBytes(static_cast<size_t>(nStaticSize), 1));
    streamer.SetContentDirectory(9, dir.Text());
    streamer.CueContent(9);
    streamer.PlayContent(9, false);
    // The clock moves only once the send thread sleeps on it; an earlier advance could be missed
    // and leave the thread waiting.
    ASSERT_TRUE(pClock->WaitForSleepers(1, knRealTimeout));
    pClock->Advance(2000ms);
    ASSERT_TRUE(pLogger->WaitFor("Finished sending all data for playtime 9"));
    ASSERT_TRUE(streamer.currentProduction());
    // Drops the packets and messages of the play itself, so that tests can compare the whole
    // capture and log.
    capture.Clear();
    pLogger->Clear();
  }

  // Returns everything captured since the last Clear, not just the lines of this call.
  std::vector<tBytes> Send(const tBytes& aModule, size_t nBufferSize = 33) {
    tBytes aBuffer(nBufferSize, 0);
    streamer.platformSendModule(aModule, aBuffer);
    return capture.Bytes();
  }

  cTempDir dir;
  std::shared_ptr<cManualClock> pClock = std::make_shared<cManualClock>();
  cPacketCapture capture;
  std::shared_ptr<cCapturingLogger> pLogger = std::make_shared<cCapturingLogger>();
  // Declared last so that it is destroyed first, while the capture, clock, logger and folder still
  // exist.
  cVbi streamer;
};

// aModule must hold at least nDataLines * 33 bytes. The size check comes first because the loops
// index aLines without checking.
void expectLines(const std::vector<tBytes>& aLines, const tBytes& aModule, size_t nDataLines,
                 size_t nBlankLines) {
  ASSERT_EQ(aLines.size(), nDataLines + nBlankLines);
  for (size_t i = 0; i < nDataLines; ++i) {
    EXPECT_EQ(aLines[i], tBytes(aModule.begin() + static_cast<std::ptrdiff_t>(i * 33),
                                aModule.begin() + static_cast<std::ptrdiff_t>(i * 33 + 33)))
        << "line " << i;
  }
  for (size_t i = nDataLines; i < aLines.size(); ++i) EXPECT_EQ(aLines[i], kBlankLine) << "line " << i;
}

TEST(cStreamerVbiTest, BlankLineIsTheEmptyNabtsLine) {
  EXPECT_EQ(tBytes(cStreamerVbi::ms_aBlankVbiLine.begin(), cStreamerVbi::ms_aBlankVbiLine.end()),
            kBlankLine);
}

struct cLinesCase {
  const char* sName;
  int32_t nStaticSize;
  int32_t nDynamicSize;
  size_t nModuleSize;
  size_t nDataLines;
  size_t nBlankLines;
  size_t nAssertions;
};

void PrintTo(const cLinesCase& c, std::ostream* pOut) { *pOut << c.sName; }

class cStreamerVbiLinesTest : public ::testing::TestWithParam<cLinesCase> {};

TEST_P(cStreamerVbiLinesTest, DataLinesUpToTheProductionsCountThenBlanksUpTo60) {
  const cLinesCase& c = GetParam();
  cVbiRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.PlayToEnd(c.nStaticSize, c.nDynamicSize));
  cAssertCounter asserts;
  const tBytes aModule = patternBytes(c.nModuleSize, 42);
  expectLines(rig.Send(aModule), aModule, c.nDataLines, c.nBlankLines);
  const std::string sLogged = "Sent " + std::to_string(c.nDataLines + c.nBlankLines) + " VBI lines.";
  EXPECT_EQ(rig.pLogger->Lines(), (std::vector<cCapturingLogger::cLine>{{0, sLogged}}));
  EXPECT_EQ(asserts.Count(), c.nAssertions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, cStreamerVbiLinesTest,
    ::testing::Values(cLinesCase{"TwelveLinesAllowed", 330, 66, 330, 10, 50, 0},
                      cLinesCase{"DynamicLinesCountToo", 330, 66, 14 * 33, 12, 48, 0},
                      cLinesCase{"SizesBelowOneLine", 32, 32, 330, 0, 60, 0},
                      cLinesCase{"EmptyModule", 330, 66, 0, 0, 60, 0},
                      cLinesCase{"SeventyLinesAllSent", 70 * 33, 0, 70 * 33, 70, 0, 0},
                      cLinesCase{"SeventyLinesFortyAllowed", 40 * 33, 0, 70 * 33, 40, 20, 0},
                      cLinesCase{"PartialLineDropped", 20 * 33, 0, 10 * 33 + 20, 10, 50, 1},
                      cLinesCase{"PartialLineBeyondTheCount", 10 * 33, 0, 10 * 33 + 20, 10, 50, 0}),
    [](const auto& info) { return std::string(info.param.sName); });

TEST(cStreamerVbiTest, WithoutACurrentProductionOnlyBlankLinesGoOut) {
  for (const bool bLogger : {true, false}) {
    SCOPED_TRACE(bLogger);
    cPacketCapture capture;
    auto pLogger = std::make_shared<cCapturingLogger>();
    cVbi streamer;
    streamer.m_delegateSendPacketToOutput = capture.Callback();
    if (bLogger) streamer.set_Logger(pLogger);
    cAssertCounter asserts;
    tBytes aBuffer(33, 0);
    const tBytes aModule = patternBytes(330, 8);
    streamer.platformSendModule(aModule, aBuffer);
    expectLines(capture.Bytes(), aModule, 0, 60);
    EXPECT_EQ(asserts.Count(), 1U);
    // Without a logger attached, pLogger stays empty, and the same 60 blank lines must still go
    // out.
    EXPECT_EQ(pLogger->Lines().size(), bLogger ? 1U : 0U);
  }
}

TEST(cStreamerVbiTest, LinesAreWholeWhateverThePacketBuffer) {
  cVbiRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.PlayToEnd(330, 66));
  for (const size_t nBufferSize : {size_t{10}, size_t{40}}) {
    SCOPED_TRACE(nBufferSize);
    // Send returns the accumulated capture, so the second buffer size would otherwise see 120
    // lines.
    rig.capture.Clear();
    cAssertCounter asserts;
    const tBytes aModule = patternBytes(5 * 33, 13);
    expectLines(rig.Send(aModule, nBufferSize), aModule, 5, 55);
    EXPECT_EQ(asserts.Count(), 1U);
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
