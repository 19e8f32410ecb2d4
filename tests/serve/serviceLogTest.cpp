// The service's log lines: UTC time, level and channel on one line, or one JSON object a line;
// which levels it shows of its own and of the library's; its file, rotated at its size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include "tests/support/testFiles.h"
#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/serve/cServiceLog.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

// Nine hours plus 1234 ms after midnight gives 09:00:01.234, so the carry into seconds and the
// three-digit milliseconds both show in the expected texts.
const tUtcTime kTime = std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{std::chrono::year{2026} / 12 / 24}) +
                       std::chrono::hours(9) + std::chrono::milliseconds(1234);

TEST(serviceLogTest, ATextLineHasTimeLevelChannelAndOneLineOfMessage) {
  const cServiceLog log(false, 3);
  // The newline inside the message has to come out as a space, or one message would span two lines
  // of the log.
  EXPECT_EQ(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_WARNING, "news", "two\nlines"),
            "2026-12-24T09:00:01.234Z WARNING [news] two lines");
  // With an empty channel the text form prints "serve" in the brackets.
  EXPECT_EQ(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_INFO, "", "up"), "2026-12-24T09:00:01.234Z INFO [serve] up");
}

TEST(serviceLogTest, AJsonLineIsOneObjectWhateverTheMessageHolds) {
  const cServiceLog log(true, 3);
  // The message holds what could break a JSON line: quotes, a raw newline and a byte that is not
  // valid UTF-8.
  const std::string sLine = log.Format(kTime, IStreamerLogger::eStreamerLogLevel_FAILURE, "news", "a \"quote\"\nand \xff");
  EXPECT_EQ(sLine.find('\n'), std::string::npos);
  const nlohmann::json line = nlohmann::json::parse(sLine);
  EXPECT_EQ(line["time"], "2026-12-24T09:00:01.234Z");
  EXPECT_EQ(line["level"], "FAILURE");
  EXPECT_EQ(line["channel"], "news");
  // The bad byte becomes U+FFFD, three bytes in UTF-8: 14 bytes before it plus 3 make the 17
  // compared.
  EXPECT_EQ(line["message"].get<std::string>().substr(0, 17), "a \"quote\"\nand \xEF\xBF\xBD");
  // The JSON form gives an empty channel as null, where the text form writes "serve".
  EXPECT_TRUE(nlohmann::json::parse(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_INFO, "", "up"))["channel"].is_null());
}

// The levels shown at each --log-level, as the initials of FAILURE, WARNING, INFO, CONFIG, DETAIL.
struct cLevelCase {
  // 0 shows everything, DETAIL included; 1 to 4 each add one level, starting from FAILURE.
  int32_t nShowLevel;
  const char* sService;
  const char* sLibrary;
};

// googletest finds this overload by argument type and prints the level for a failed case instead
// of the struct's raw bytes.
void PrintTo(const cLevelCase& levels, std::ostream* pOut) { *pOut << "--log-level " << levels.nShowLevel; }

char initial(IStreamerLogger::eStreamerLogLevel eLevel) { return cStderrLogger::levelName(eLevel)[0]; }

// Asks about the levels in a fixed order, so the result compares directly with a case's string:
// FAILURE, WARNING and INFO shown give "FWI".
std::string shownInitials(const std::function<bool(IStreamerLogger::eStreamerLogLevel)>& shows) {
  std::string sShown;
  for (const auto eLevel : {IStreamerLogger::eStreamerLogLevel_FAILURE, IStreamerLogger::eStreamerLogLevel_WARNING,
                            IStreamerLogger::eStreamerLogLevel_INFO, IStreamerLogger::eStreamerLogLevel_CONFIG,
                            IStreamerLogger::eStreamerLogLevel_DETAIL})
    if (shows(eLevel)) sShown += initial(eLevel);
  return sShown;
}

class serviceLogLevelTest : public testing::TestWithParam<cLevelCase> {};

TEST_P(serviceLogLevelTest, TheLibrarysInfoWaitsForLevelFourAndEveryOtherLevelReadsAsPlays) {
  cServiceLog log(false, GetParam().nShowLevel, {.bStderr = false});
  EXPECT_EQ(shownInitials([&](auto eLevel) { return log.Shows(eLevel); }), GetParam().sService);
  EXPECT_EQ(shownInitials([&](auto eLevel) { return log.ShowsLibrary(eLevel); }), GetParam().sLibrary);
  const auto pChannel = log.ChannelLogger("news");
  // Casting to a reference throws std::bad_cast if the channel's logger is no filter, so the test
  // fails here instead of going on with a null pointer.
  const auto& filter = dynamic_cast<const IStreamerLogFilter&>(*pChannel);
  EXPECT_EQ(shownInitials([&](auto eLevel) { return filter.TakesLevel(eLevel); }), GetParam().sLibrary);
}

// The two strings differ only at level 3, where the service shows its own INFO but holds back the
// library's.
INSTANTIATE_TEST_SUITE_P(Levels, serviceLogLevelTest,
                         testing::Values(cLevelCase{1, "F", "F"}, cLevelCase{2, "FW", "FW"}, cLevelCase{3, "FWI", "FW"},
                                         cLevelCase{4, "FWIC", "FWIC"}, cLevelCase{0, "FWICD", "FWICD"}));

// Lines come back without their newline; a file that cannot be opened gives an empty list, so
// callers check that it exists first.
std::vector<std::string> fileLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> asLines;
  for (std::string sLine; std::getline(in, sLine);) asLines.push_back(sLine);
  return asLines;
}

TEST(serviceLogFileTest, RotatesBeforeALineWouldPassItsSizeAndKeepsItsCountOfFiles) {
  const Testing::cTempDir dir;
  const std::filesystem::path file = dir.Path() / "serve.log";
  constexpr uint64_t knBytes = 4096;
  constexpr int knLines = 600;  // about 27 KiB of lines: six rotations
  {
    // The inner block destroys the log before the files are read. nFiles counts the current file
    // too: serve.log, serve.1.log and serve.2.log make three.
    cServiceLog log(false, 3, {.bStderr = false, .file = file, .nFileBytes = knBytes, .nFiles = 3});
    for (int n = 0; n < knLines; ++n) log.Info("news", "line " + std::to_string(n));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "serve.3.log"));
  // The oldest file first: the newest lines, whole and in order, up to the last one logged.
  std::vector<std::string> asKept;
  for (const char* sName : {"serve.2.log", "serve.1.log", "serve.log"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / sName)) << sName;
    EXPECT_LE(std::filesystem::file_size(dir.Path() / sName), knBytes) << sName;
    // A rotated file is full: the next line would not have fitted.
    if (std::string_view(sName) != "serve.log") {
      // A line here takes at most about 46 bytes with its newline, so a file that had no room for
      // one more has fewer than 50 bytes left.
      EXPECT_GT(std::filesystem::file_size(dir.Path() / sName), knBytes - 50) << sName;
    }
    for (std::string& sLine : fileLines(dir.Path() / sName)) asKept.push_back(std::move(sLine));
  }
  ASSERT_FALSE(asKept.empty());
  // The number of the first kept line follows from the count alone: 242 lines kept of 600 means
  // they must start at 358. A line lost or repeated in between shifts the rest and fails the
  // comparison below.
  const int nFirst = knLines - static_cast<int>(asKept.size());
  for (size_t n = 0; n < asKept.size(); ++n) {
    const std::string sWanted = " INFO [news] line " + std::to_string(nFirst + static_cast<int>(n));
    EXPECT_TRUE(asKept[n].ends_with(sWanted)) << asKept[n] << " is not" << sWanted;
  }
}

TEST(serviceLogFileTest, AFileThatCannotBeOpenedIsRefusedNamingIt) {
  const Testing::cTempDir dir;
  // A folder already stands at the log's path, so opening it for writing fails.
  const std::filesystem::path file = dir.Path() / "a-folder";
  std::filesystem::create_directory(file);
  try {
    cServiceLog log(false, 3, {.bStderr = false, .file = file});
    FAIL() << "opened";
  } catch (const std::runtime_error& error) {
    // Only the start is compared, since the reason after the colon depends on the system.
    EXPECT_TRUE(std::string(error.what()).starts_with("log file " + file.string() + ": ")) << error.what();
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
