// The lines the host program's logger shows.
#include <gtest/gtest.h>

#include "tools/streamer/common/cStderrLogger.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;
using namespace std::chrono_literals;

// 2024-05-01T12:00:00.123Z
const tUtcTime kdtTime =
    std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 123ms + 400us);

// One message at one level, and the whole line it must become.
struct cLineCase {
  eLevel eWhich;
  const char* sMessage;
  const char* sLine;
};

class cStderrLoggerLineTest : public testing::TestWithParam<cLineCase> {};

// A level name and colon that open the message are dropped, in capitals or not, when they repeat
// the line's own level. "WARNINGS" stays because no colon follows the name, and "WARNING:" stays
// on an INFO line. Shorter names are padded to the width of WARNING so that messages line up, and
// the time is cut to milliseconds: 123.4 ms shows as .123.
TEST_P(cStderrLoggerLineTest, SaysTheLevelOnce) {
  EXPECT_EQ(cStderrLogger::lineText(kdtTime, GetParam().eWhich, GetParam().sMessage), GetParam().sLine);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, cStderrLoggerLineTest,
    testing::Values(
        cLineCase{eLevel::eStreamerLogLevel_WARNING, "WARNING: Pausing when streamer was already paused!",
                  "2024-05-01T12:00:00.123Z WARNING Pausing when streamer was already paused!"},
        cLineCase{eLevel::eStreamerLogLevel_WARNING, "Warning: Resuming playtime that was not in paused state.",
                  "2024-05-01T12:00:00.123Z WARNING Resuming playtime that was not in paused state."},
        cLineCase{eLevel::eStreamerLogLevel_WARNING, "WARNINGS are words too",
                  "2024-05-01T12:00:00.123Z WARNING WARNINGS are words too"},
        cLineCase{eLevel::eStreamerLogLevel_INFO, "WARNING: only the level's own name goes",
                  "2024-05-01T12:00:00.123Z INFO    WARNING: only the level's own name goes"},
        cLineCase{eLevel::eStreamerLogLevel_DETAIL, "Time: 12:00:00 sleepBetweenModules = 1600",
                  "2024-05-01T12:00:00.123Z DETAIL  Time: 12:00:00 sleepBetweenModules = 1600"}));

// The three checks at level 2 set the border: FAILURE and WARNING are shown, INFO is not. The last
// two show that CONFIG passes at 0 and that DETAIL is held back at 4.
TEST(cStderrLoggerTest, LevelNShowsItselfAndTheMoreImportantOnes) {
  EXPECT_TRUE(cStderrLogger::shows(2, eLevel::eStreamerLogLevel_FAILURE));
  EXPECT_TRUE(cStderrLogger::shows(2, eLevel::eStreamerLogLevel_WARNING));
  EXPECT_FALSE(cStderrLogger::shows(2, eLevel::eStreamerLogLevel_INFO));
  EXPECT_TRUE(cStderrLogger::shows(0, eLevel::eStreamerLogLevel_CONFIG));
  EXPECT_FALSE(cStderrLogger::shows(4, eLevel::eStreamerLogLevel_DETAIL));
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
