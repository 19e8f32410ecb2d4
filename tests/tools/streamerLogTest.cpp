// `streamer play` writes its log from a thread of its own: whichever way the play ends, every
// line logged reaches standard error whole and in order before the program exits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cctype>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

// Runs `streamer play` on a made production of 200 modules and checks what it wrote to standard
// error once the process has ended. The fixture makes the production, and the test body then plays
// it with the arguments of one case, sends SIGTERM if the case asks for it, and waits for the
// exit. The captured text is split into lines, and three things are checked: the shape of the
// lines, the place of the library's stop message and the text of the last line. The module count
// matters again at the end, where a play that ran through must have logged one pacing line per
// module.
constexpr int knModules = 200;

struct cPlayEnd {
  const char* sName;
  std::vector<std::string> asArgs;  // besides the production and the log level
  bool bSigterm;                    // once the first module has left
  int nExit;
  const char* sLastLine;            // how the last line ends
};

// gtest finds this overload by argument-dependent lookup and prints the case's name on a failure.
void PrintTo(const cPlayEnd& end, std::ostream* pOut) { *pOut << end.sName; }

// A final newline adds no empty line, while text cut off before its newline still comes back as a
// line, so a truncated end reaches isWholeLine.
std::vector<std::string> lines(const std::string& sText) {
  std::vector<std::string> asLines;
  std::istringstream in(sText);
  for (std::string sLine; std::getline(in, sLine);) asLines.push_back(sLine);
  return asLines;
}

// "2024-05-01T12:00:00.123Z LEVEL   message" or "streamer: ...": a line written whole.
bool isWholeLine(const std::string& sLine) {
  if (sLine.starts_with("streamer: ")) return sLine.size() > 10;
  const std::string_view sTimeShape = "dddd-dd-ddTdd:dd:dd.dddZ ";
  // The time shape has 25 characters and the level field 8, so a line needs at least 34, one of
  // them message text. This also keeps the indexing and substr below within the line.
  if (sLine.size() <= sTimeShape.size() + 8) return false;
  for (size_t n = 0; n < sTimeShape.size(); ++n)
    if (sTimeShape[n] == 'd' ? !std::isdigit(static_cast<unsigned char>(sLine[n])) : sLine[n] != sTimeShape[n]) return false;
  const std::string sLevel = sLine.substr(sTimeShape.size(), 8);
  for (const char* sName : {"FAILURE ", "WARNING ", "INFO    ", "CONFIG  ", "DETAIL  "})
    if (sLevel == sName) return true;
  return false;
}

class streamerLogTest : public testing::TestWithParam<cPlayEnd> {
protected:
  streamerLogTest() {
    // ASSERT macros return from the function and so cannot be used in a constructor; after a
    // failed make the test body still runs.
    const cRunResult made = runStreamer({"make", "--dir", m_scratch.Path().string() + "/production", "--segments", "0",
                                         "--modules-per-segment", std::to_string(knModules)});
    EXPECT_EQ(made.nExit, 0) << made.sStderr;
  }

  cTempDir m_scratch;
};

TEST_P(streamerLogTest, EveryLineLoggedIsWrittenWholeAndInOrderBeforeTheExit) {
  std::vector<std::string> asArgs{"play", "--dir", (m_scratch / "production").string(), "--playtime", "1", "--log-level", "0"};
  // The scratch path does not exist yet when the cases are built, so "OUT" stands in for it until
  // here; /dev/full passes through unchanged.
  for (const std::string& sArg : GetParam().asArgs) asArgs.push_back(sArg == "OUT" ? (m_scratch / "out.ts").string() : sArg);
  cRunningProgram play = startStreamer(asArgs);
  if (GetParam().bSigterm) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The pacing message shows that the play is under way. After 30 seconds the signal is sent
    // regardless, so a silent program cannot hang this loop.
    while (play.Stderr().find("sleepBetweenModules") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    play.Signal(SIGTERM);
  }
  const cRunResult played = play.Wait();
  EXPECT_EQ(played.nExit, GetParam().nExit) << played.sStderr;

  const std::vector<std::string> asLines = lines(played.sStderr);
  ASSERT_FALSE(asLines.empty());
  // The line count serves as "not found", which the ASSERT_LT after the loop catches.
  size_t nStopped = asLines.size();
  int nPaced = 0;
  for (size_t n = 0; n < asLines.size(); ++n) {
    EXPECT_TRUE(isWholeLine(asLines[n])) << "line " << n << ": " << asLines[n];
    if (asLines[n].ends_with(" Playtime ID 1 stopped.")) nStopped = n;
    if (asLines[n].find(" sleepBetweenModules = ") != std::string::npos) ++nPaced;
  }
  // The library's last word on the play, then only what the program says of its end.
  ASSERT_LT(nStopped, asLines.size()) << played.sStderr;
  // Has work to do in the full-disk case, where the program's own error follows the stop message;
  // in the other two the stop message is itself the last line.
  for (size_t n = nStopped + 1; n < asLines.size(); ++n) EXPECT_TRUE(asLines[n].starts_with("streamer: ")) << asLines[n];
  EXPECT_TRUE(asLines.back().ends_with(GetParam().sLastLine)) << asLines.back();
  // A signalled or failed play ends early, so its count is not fixed. For a full run the count
  // reveals a line lost whole, which the shape check cannot see.
  if (!GetParam().bSigterm && GetParam().nExit == 0) {
    EXPECT_EQ(nPaced, knModules);
  }
}

// Writes to /dev/full fail with ENOSPC, which gives the error text expected in the third case
// without filling a real disk.
INSTANTIATE_TEST_SUITE_P(
    Ends, streamerLogTest,
    testing::Values(cPlayEnd{"RenderedToTheEnd", {"--fast", "--no-psi", "--out", "OUT"}, false, 0, " Playtime ID 1 stopped."},
                    cPlayEnd{"StoppedBySigterm", {"--no-psi", "--out", "OUT"}, true, 0, " Playtime ID 1 stopped."},
                    cPlayEnd{"FailedOnAFullDisk", {"--no-psi", "--out", "/dev/full"}, false, 1, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
