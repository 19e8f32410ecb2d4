/*
 * Runs whole schedule imports against a temporary service folder and checks both the text they
 * print and what is left in the database. Each test writes a schedule file, hands it to
 * runScheduleImport through import() or refusal(), and then reads the result back through
 * stored(), which opens the SQLite file anew. The fixture must have written the content and the
 * configuration first, because an import cues the scheduled directories and looks the channel up
 * by name. One test follows accepted JSON and CSV files, the other a series of refused ones that
 * must leave the stored entries as they were.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/testFiles.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/make/productionWriter.h"
#include "tools/streamer/schedule/scheduleImport.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using Tool::Schedule::cScheduleEntry;
using Tool::Schedule::parseInstant;
using Tool::Schedule::runScheduleImport;

// The text must be a valid instant with Z or an offset, since the parsed optional is dereferenced
// unchecked.
tUtcTime utc(const char* sText) { return *parseInstant(sText); }

// A service's folder: its configuration, its content (news: 3 segments of 4 modules) and its
// SQLite record, with the channels news (Europe/Oslo) and sport; now is 2026-12-24T08:00Z.
class ScheduleImportTest : public testing::Test {
protected:
  // Playtime 7 in content/news is the one production written here, so an entry cues only with that
  // pair; playtime 8 serves below as content that is missing.
  void SetUp() override {
    Tool::cMakeOptions options;
    options.dir = m_dir.Path() / "content" / "news";
    options.nPlaytimeId = 7;
    std::filesystem::create_directories(*options.dir);
    m_nModules = Tool::writeProduction(options).nModules;
    // The sport channel names no timezone, and neither the database nor its path appears here:
    // stored() finds asrun.db next to this configuration.
    writeText(config(), "[service]\ncontent_root = \"content\"\n"
                        "[[channel]]\nname = \"news\"\noutput = \"file:news.ts\"\ntimezone = \"Europe/Oslo\"\n"
                        "[[channel]]\nname = \"sport\"\noutput = \"file:sport.ts\"\n");
  }

  std::filesystem::path config() const { return m_dir.Path() / "serve.toml"; }

  // Writing a name again replaces the earlier file, and the returned path is what error messages
  // are expected to begin with.
  std::filesystem::path file(const std::string& sName, const std::string& sText) const {
    writeText(m_dir.Path() / sName, sText);
    return m_dir.Path() / sName;
  }

  // A refused import throws out of this helper and fails the test, so it suits only schedules that
  // should be accepted.
  std::string import(const std::string& sChannel, const std::filesystem::path& schedule) {
    std::ostringstream out;
    EXPECT_EQ(runScheduleImport(config(), sChannel, schedule, out, m_dtNow), 0);
    return out.str();
  }

  // A fresh connection shows what was really committed, not what an importer still holds. The
  // window is the year 2026, so entries of a test have to start within it to be seen.
  std::vector<cScheduleEntry> stored(const std::string& sChannel) {
    const auto pDb = Tool::openAsRunDatabase((m_dir.Path() / "asrun.db").string());
    return Tool::Schedule::loadSchedule(*pDb, sChannel, utc("2026-01-01T00:00:00Z"), utc("2027-01-01T00:00:00Z"));
  }

  // Returns the message of the refusal and checks that nothing was printed before it. If the
  // import goes through, the failure is recorded and the empty string makes the caller's
  // comparison fail as well.
  std::string refusal(const std::string& sChannel, const std::filesystem::path& schedule) {
    std::ostringstream out;
    try {
      runScheduleImport(config(), sChannel, schedule, out, m_dtNow);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(out.str().empty());
      return error.what();
    }
    ADD_FAILURE() << "imported " << schedule;
    return "";
  }

  cTempDir m_dir;
  int32_t m_nModules = 0;
  // Handed to each import in place of the clock, so the check against past starts gives the same
  // answer on whatever day the tests run.
  const tUtcTime m_dtNow = utc("2026-12-24T08:00:00Z");
};

TEST_F(ScheduleImportTest, KeepsTheCheckedScheduleInTheServicesDatabase) {
  const std::string sOut = import("news", file("day.json", R"({"entries": [
      {"id": "a", "start": "2026-12-24T10:00:00.000+01:00", "start_mode": "hard", "dir": "news", "playtime": 7},
      {"start": "2026-12-24T09:30:00Z", "start_mode": "soft", "dir": "news", "playtime": 7,
       "breaks": [{"at_ms": 8000, "ms": 30000}]}]})"));
  EXPECT_EQ(sOut, "channel news: 2 entries from 2026-12-24T09:00:00.000Z (2026-12-24T10:00:00.000+01:00) to "
                  "2026-12-24T09:30:00.000Z (2026-12-24T10:30:00.000+01:00), in place of those from the first one on\n");
  const std::vector<cScheduleEntry> aNews = stored("news");
  ASSERT_EQ(aNews.size(), 2u);
  EXPECT_EQ(aNews[0].sId, "a");
  EXPECT_EQ(aNews[0].nModules, m_nModules);
  // An entry without an id is named after its start in UTC: 09:30:00Z on 24 December gives
  // 20261224T093000.000Z.
  EXPECT_EQ(aNews[1].sId, "20261224T093000.000Z");
  EXPECT_EQ(aNews[1].aBreaks.size(), 1u);

  // the same schedule as CSV, for the other channel
  import("sport", file("day.csv", "id,start,start_mode,dir,playtime,breaks\r\n"
                                  "a,2026-12-24T10:00:00.000+01:00,hard,news,7,\r\n"
                                  ",2026-12-24T09:30:00Z,soft,news,7,8000:30000\r\n"));
  // Whole entries are compared, so the empty id and breaks fields must read like absent JSON keys.
  // Both channels hold an entry "a", which shows that an id needs to be unique only within its
  // channel.
  EXPECT_EQ(stored("sport"), aNews);

  // the channel's history says so
  const auto pDb = Tool::openAsRunDatabase((m_dir.Path() / "asrun.db").string());
  // The import for sport must not show up here: one row is expected although two imports ran.
  const auto aHistory = pDb->History("news", std::nullopt, std::nullopt, 10);
  ASSERT_EQ(aHistory.size(), 1u);
  EXPECT_EQ(aHistory[0].sWhat, "schedule-replaced");
  EXPECT_EQ(aHistory[0].sSource, "service");
  EXPECT_EQ(aHistory[0].dtUtc, m_dtNow);
}

// A refused import names the file and the entry and leaves what the database held.
TEST_F(ScheduleImportTest, ARefusedImportChangesNothing) {
  import("news", file("day.json", R"({"entries": [
      {"id": "a", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})"));
  const auto before = stored("news");

  const auto bad = file("bad.csv", "id,start,start_mode,dir,playtime\n"
                                   "b,2026-12-24T08:30:00Z,hard,news,7\n"
                                   "c,2026-12-24T08:40:00Z,hard,news,8\n");
  const std::string sError = refusal("news", bad);
  // Only the start is compared, as the rest is the reason the cueing code gives.
  EXPECT_TRUE(sError.starts_with(bad.string() + ": line 3: entries[1] (id \"c\"): content does not cue: ")) << sError;
  EXPECT_EQ(stored("news"), before);

  const auto outside = file("outside.json", R"({"entries": [
      {"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "/etc", "playtime": 7}]})");
  EXPECT_EQ(refusal("news", outside), outside.string() + ": entries[0]: dir: dir lies outside the content root");
  // The stored "a" at 09:00 lies before the first new start at 09:10, so it would stay and its id
  // is taken.
  EXPECT_EQ(refusal("news", file("id.json", R"({"entries": [
      {"id": "a", "start": "2026-12-24T09:10:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})")),
            (m_dir.Path() / "id.json").string() +
                ": entries[0] (id \"a\"): id: \"a\" already names the entry at 2026-12-24T09:00:00.000Z");
  // The message names the configuration rather than the schedule, and the unknown channel is
  // reported although the schedule would be refused too.
  EXPECT_EQ(refusal("weather", outside), config().string() + ": no channel named \"weather\"");
  EXPECT_EQ(refusal("news", file("day.txt", "")), (m_dir.Path() / "day.txt").string() + ": a schedule is a .json or a .csv file");
  EXPECT_NE(refusal("news", m_dir.Path() / "none.json").find("none.json"), std::string::npos);
  EXPECT_EQ(stored("news"), before);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
