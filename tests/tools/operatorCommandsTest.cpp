// Parsing of the operator's command lines and of a commands file.
#include <gtest/gtest.h>

#include "tools/streamer/play/commandSchedule.h"
#include "tools/streamer/play/operatorCommands.h"

namespace Brenlow::Streamer::Tool {
namespace {

using eK = cOperatorCommand::eKind;

struct cParseCase {
  const char* sLine;
  // False for a line that must be refused; the columns after it are then not compared.
  bool bCommand;
  eK eKind;
  int32_t nSkipMs;
  bool bHide;
  // Empty when the line names no length, which differs from a length of zero: "live-pause" leaves
  // it empty, "live-pause 0" sets it to 0.
  std::optional<int32_t> nLivePauseMs;
};

TEST(operatorCommandsTest, ParsesEachCommandAndRefusesMalformedOnes) {
  // Blanks and a carriage return around a command are ignored. Refused are a missing or fractional
  // number, one too large for int32_t, a negative pause length and words too many or too few.
  const cParseCase kCases[] = {
      {"pause", true, eK::ePause, 0, false, {}},
      {"  resume \r", true, eK::eResume, 0, false, {}},
      {"skip -4500", true, eK::eSkip, -4500, false, {}},
      {"skip +2000", true, eK::eSkip, 2000, false, {}},
      {"live-pause", true, eK::eLivePause, 0, false, {}},
      {"live-pause hide", true, eK::eLivePause, 0, true, {}},
      {"live-pause hide 500", true, eK::eLivePause, 0, true, 500},
      {"live-pause 0", true, eK::eLivePause, 0, false, 0},
      {"skip", false, eK::eStatus, 0, false, {}},
      {"skip 1.5", false, eK::eStatus, 0, false, {}},
      {"skip 99999999999", false, eK::eStatus, 0, false, {}},
      {"live-pause -1", false, eK::eStatus, 0, false, {}},
      {"live-pause hide 5 6", false, eK::eStatus, 0, false, {}},
      {"stop now", false, eK::eStatus, 0, false, {}},
      {"jump", false, eK::eStatus, 0, false, {}},
      {"live onlydir", false, eK::eStatus, 0, false, {}},
  };
  for (const cParseCase& testCase : kCases) {
    SCOPED_TRACE(testCase.sLine);
    const cParsedCommand parsed = parseOperatorCommand(testCase.sLine);
    // Must be an ASSERT, since the checks below dereference the command.
    ASSERT_EQ(parsed.command.has_value(), testCase.bCommand) << parsed.sError;
    if (!testCase.bCommand) {
      EXPECT_FALSE(parsed.sError.empty());
      // The error has to fit on one line, so it may not contain a line break.
      EXPECT_EQ(parsed.sError.find('\n'), std::string::npos);
      continue;
    }
    EXPECT_EQ(parsed.command->eCommand, testCase.eKind);
    EXPECT_EQ(parsed.command->nSkipTimeMs, testCase.nSkipMs);
    EXPECT_EQ(parsed.command->bHideInteractivity, testCase.bHide);
    EXPECT_EQ(parsed.command->nLivePauseMs, testCase.nLivePauseMs);
  }
  const cParsedCommand live = parseOperatorCommand("live /srv/live news");
  ASSERT_TRUE(live.command);
  EXPECT_EQ(live.command->sLiveDir, "/srv/live");
  EXPECT_EQ(live.command->sLiveBaseName, "news");
  // Nothing to do is not an error: an empty line or a comment gives neither a command nor an error
  // text, unlike a refused line, which gives a text.
  for (const char* sNothing : {"", "   ", "# a comment"}) {
    const cParsedCommand parsed = parseOperatorCommand(sNothing);
    EXPECT_FALSE(parsed.command);
    EXPECT_TRUE(parsed.sError.empty());
  }
}

TEST(commandScheduleTest, SortsByStreamTimeKeepingFileOrderAndNamesTheBadLine) {
  const auto aCommands = parseCommandSchedule("# breaks\n5000 resume\n3000 pause\n3000 status\n\n", "cmds");
  ASSERT_EQ(aCommands.size(), 3u);
  EXPECT_EQ(aCommands[0].command.eCommand, eK::ePause);
  EXPECT_EQ(aCommands[1].command.eCommand, eK::eStatus);
  EXPECT_EQ(aCommands[2].streamTime, std::chrono::milliseconds(5000));
  EXPECT_EQ(aCommands[2].sOrigin, "cmds line 2");
  for (const char* sBad : {"pause\n", "-5 pause\n", "100\n", "100x pause\n", "100 bogus\n"}) {
    try {
      parseCommandSchedule(std::string("0 status\n") + sBad, "cmds");
      ADD_FAILURE() << sBad;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("cmds line 2: ")) << error.what();
    }
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
