#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "tests/support/testFiles.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/schedule/reconcile.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using Tool::cAsRunRow;
using Tool::cHistoryRow;
using Tool::Schedule::cChannelZone;
using Tool::Schedule::cReconcileLine;
using Tool::Schedule::cReconcileSettings;
using Tool::Schedule::cScheduleEntry;
using Tool::Schedule::eEntryState;
using Tool::Schedule::eStartMode;
using Tool::Schedule::instantText;
using Tool::Schedule::parseInstant;
using Tool::Schedule::verdictName;

tUtcTime utc(const std::string& sText) { return *parseInstant(sText); }

cScheduleEntry entry(const std::string& sId, const std::string& sStart, eStartMode eMode, int32_t nPlaytime,
                     int64_t nModules, eEntryState eState) {
  cScheduleEntry made;
  made.sId = sId;
  made.dtStart = utc(sStart);
  made.eMode = eMode;
  made.sDir = "shows/" + sId;
  made.nPlaytime = nPlaytime;
  made.nModules = nModules;
  made.eState = eState;
  return made;
}

// A day of the channel "news" in Europe/Oslo, reconciled at 12:00 UTC, and the record its
// playing left: each case one way an entry goes. Module n of a play leaves 2n s after the play's
// first one (plus its breaks), the first one nLateMs after its start.
class ReconcileTest : public testing::Test {
protected:
  void SetUp() override {
    m_pDb = Tool::openAsRunDatabase((m_dir.Path() / "asrun.db").string());

    cScheduleEntry midnight = entry("midnight", "2026-12-23T22:59:50Z", eStartMode::HARD, 7, 10, eEntryState::ENDED);
    cScheduleEntry aired = entry("aired", "2026-12-24T09:00:00Z", eStartMode::HARD, 7, 10, eEntryState::ENDED);
    aired.aBreaks = {{10000, 4000}};
    cScheduleEntry late = entry("late", "2026-12-24T09:10:00Z", eStartMode::SOFT, 7, 10, eEntryState::ENDED);
    cScheduleEntry shortEntry = entry("short", "2026-12-24T09:20:00Z", eStartMode::HARD, 7, 10, eEntryState::ENDED);
    cScheduleEntry cut = entry("cut", "2026-12-24T09:30:00Z", eStartMode::HARD, 8, 10, eEntryState::ENDED);
    cut.aBreaks = {{4000, 0}};  // a break of no length: a segment end passed is all it airs
    cScheduleEntry cutter = entry("cutter", "2026-12-24T09:30:10Z", eStartMode::HARD, 8, 5, eEntryState::ENDED);
    cScheduleEntry restart = entry("restart", "2026-12-24T10:00:00Z", eStartMode::HARD, 7, 10, eEntryState::ENDED);
    cScheduleEntry skipped = entry("skipped", "2026-12-24T10:30:00Z", eStartMode::SOFT, 7, 10, eEntryState::SKIPPED);
    cScheduleEntry missed = entry("missed", "2026-12-24T11:00:00Z", eStartMode::HARD, 7, 5, eEntryState::PLANNED);
    cScheduleEntry onAir = entry("on-air", "2026-12-24T11:59:50Z", eStartMode::HARD, 7, 10, eEntryState::STARTED);
    cScheduleEntry due = entry("due", "2026-12-24T12:30:00Z", eStartMode::SOFT, 7, 10, eEntryState::PLANNED);

    play(midnight, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // the pause goes out with the module before it, the resume 4 s later
    play(aired, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 4000);
    play(late, 250, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    play(shortEntry, 10, {0, 1, 2, 3, 4, 5, 6});  // stopped by the operator
    play(cut, 10, {0, 1, 2, 3, 4});               // 5 slots before the hard start, all aired
    play(cutter, 10, {0, 1, 2, 3, 4});            // the same playtime, told apart by time
    // on air at 10:00, the service killed after module 3, back at 10:01 at module 3 again
    play(restart, 10, {0, 1, 2, 3});
    cScheduleEntry resumed = restart;
    resumed.dtStarted = utc("2026-12-24T10:01:00Z");
    play(resumed, 0, {3, 4, 5, 6, 7, 8, 9}, -1, 0, 3);
    restart.dtEnded = resumed.dtEnded;
    play(onAir, 15, {0, 1, 2, 3, 4});
    // the filler (playtime 1) in every gap, and another channel with the same playtimes
    for (const char* sAt : {"2026-12-24T09:05:00Z", "2026-12-24T10:40:00Z", "2026-12-24T11:00:02Z"}) {
      cScheduleEntry filler = entry("filler", sAt, eStartMode::HARD, 1, 3, eEntryState::ENDED);
      play(filler, 0, {0, 1, 2});
    }
    const size_t nOurs = m_aRows.size();
    cScheduleEntry other = entry("other", "2026-12-24T11:00:00Z", eStartMode::HARD, 7, 5, eEntryState::ENDED);
    play(other, 0, {0, 1, 2, 3, 4});
    for (size_t n = nOurs; n < m_aRows.size(); ++n) m_aRows[n].sChannel = "sport";

    m_aEntries = {midnight, aired, late, shortEntry, cut, cutter, restart, skipped, missed, onAir, due};
    Tool::Schedule::storeSchedule(*m_pDb, "news", m_aEntries);
    m_pDb->Append(m_aRows);
    m_pDb->AppendHistory(std::vector{
        cHistoryRow{0, "news", utc("2026-12-24T10:01:00Z"), "restart", "after a kill", "service", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:20:15Z"), "stop", "", "api", "ops", ""},
        // The automation's pauses: aired's break held 4 s; late passed a segment end it has no
        // break at, which is no break; cut passed the one where it has a break of no length.
        cHistoryRow{0, "news", utc("2026-12-24T09:00:08.030Z"), "pause", "", "automation", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:00:12.030Z"), "resume", "", "automation", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:10:08.250Z"), "pause", "", "automation", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:10:08.251Z"), "resume", "", "automation", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:30:04.010Z"), "pause", "", "automation", "", ""},
        cHistoryRow{0, "news", utc("2026-12-24T09:30:04.011Z"), "resume", "", "automation", "", ""}});
  }

  // The rows of a play: nLateMs after its begin, module k 2k s on (or nBreakMs later from the module
  // after nPauseModule, which carries the pause trigger); its begin and end are kept with it.
  void play(cScheduleEntry& played, int64_t nLateMs, std::vector<int64_t> anModules, int64_t nPauseModule = -1,
            int64_t nBreakMs = 0, int64_t nFirst = 0) {
    const tUtcTime dtBegin = played.dtStarted.value_or(played.dtStart) + std::chrono::milliseconds(nLateMs);
    if (!played.dtStarted) played.dtStarted = dtBegin;
    for (const int64_t nModule : anModules) {
      const tUtcTime dtSent = dtBegin + std::chrono::seconds(2 * (nModule - nFirst)) +
                              (nPauseModule >= 0 && nModule > nPauseModule ? std::chrono::milliseconds(nBreakMs) : 0ms);
      m_aRows.push_back(cAsRunRow{"news", played.nPlaytime, nModule, moduleKindName(eModuleKind_DATA),
                                  triggerTypeName(nModule == nPauseModule ? eTriggerType_PAUSE_PRODUCTION : eTriggerType_NONE),
                                  dtSent, dtSent, false, {}});
      if (played.eState == eEntryState::ENDED) played.dtEnded = dtSent;
    }
  }

  std::vector<cReconcileLine> reconcileDay(const char* sDate) {
    const auto [dtFrom, dtTo] = m_zone.Day(*Tool::Schedule::parseLocalDate(sDate));
    return Tool::Schedule::reconcileChannel(*m_pDb, "news", dtFrom, dtTo, m_settings);
  }

  cTempDir m_dir;
  std::unique_ptr<Tool::IAsRunDatabase> m_pDb;
  std::vector<cAsRunRow> m_aRows;
  std::vector<cScheduleEntry> m_aEntries;
  const cChannelZone m_zone = *cChannelZone::Find("Europe/Oslo");
  const cReconcileSettings m_settings{utc("2026-12-24T12:00:00Z"), 100ms};
};

struct cExpected {
  const char* sId;
  const char* sVerdict;
  std::optional<int64_t> nOffsetMs;
  int64_t nExpected, nAired, nBreaksAired, nInterruptions;
};

TEST_F(ReconcileTest, EachEntryGetsItsVerdict) {
  const std::vector<cReconcileLine> aLines = reconcileDay("2026-12-24");
  const cExpected kExpected[] = {
      {"aired", "aired", 30, 10, 10, 1, 0},      {"late", "late", 250, 10, 10, 0, 0},
      {"short", "short", 10, 10, 7, 0, 0},       {"cut", "aired", 10, 5, 5, 1, 0},
      {"cutter", "aired", 10, 5, 5, 0, 0},       {"restart", "aired", 10, 10, 10, 0, 1},
      {"skipped", "missed", {}, 10, 0, 0, 0},    {"missed", "missed", {}, 5, 0, 0, 0},
      {"on-air", "on_air", 15, 10, 5, 0, 0},     {"due", "due", {}, 10, 0, 0, 0},
  };
  ASSERT_EQ(aLines.size(), std::size(kExpected));
  for (size_t n = 0; n < aLines.size(); ++n) {
    const cReconcileLine& line = aLines[n];
    const cExpected& expected = kExpected[n];
    SCOPED_TRACE(expected.sId);
    EXPECT_EQ(line.entry.sId, expected.sId);
    EXPECT_EQ(verdictName(line.eVerdict), expected.sVerdict);
    EXPECT_EQ(line.nOffsetMs, expected.nOffsetMs);
    EXPECT_EQ(line.nModulesExpected, expected.nExpected);
    EXPECT_EQ(line.nModulesAired, expected.nAired);
    EXPECT_EQ(line.nBreaksAired, expected.nBreaksAired);
    EXPECT_EQ(line.nInterruptions, expected.nInterruptions);
  }
  EXPECT_EQ(aLines[0].nBreaksScheduled, 1);
  EXPECT_EQ(aLines[0].dtFirstSent, utc("2026-12-24T09:00:00.030Z"));
}

// The play that began before local midnight keeps its rows of the next day.
TEST_F(ReconcileTest, APlayAcrossMidnightKeepsItsRowsOfTheNextDay) {
  const std::vector<cReconcileLine> aLines = reconcileDay("2026-12-23");
  ASSERT_EQ(aLines.size(), 1u);
  EXPECT_EQ(aLines[0].entry.sId, "midnight");
  EXPECT_EQ(m_zone.LocalText(aLines[0].entry.dtStart), "2026-12-23T23:59:50.000+01:00");
  EXPECT_EQ(aLines[0].nModulesAired, 10);
  EXPECT_EQ(verdictName(aLines[0].eVerdict), "aired");
}

// The JSON and the CSV say the same; the CSV as Python's csv module reads it.
TEST_F(ReconcileTest, JsonAndCsvRenderTheSameLines) {
  const std::vector<cReconcileLine> aLines = reconcileDay("2026-12-24");
  const nlohmann::json json = Tool::Schedule::reconcileJson(aLines, m_zone);
  const nlohmann::json& first = json["entries"][0];
  EXPECT_EQ(first, (nlohmann::json{{"id", "aired"},
                                   {"start", "2026-12-24T09:00:00.000Z"},
                                   {"start_local", "2026-12-24T10:00:00.000+01:00"},
                                   {"start_mode", "hard"},
                                   {"dir", "shows/aired"},
                                   {"playtime", 7},
                                   {"first_sent_utc", "2026-12-24T09:00:00.030Z"},
                                   {"first_sent_local", "2026-12-24T10:00:00.030+01:00"},
                                   {"offset_ms", 30},
                                   {"modules_expected", 10},
                                   {"modules_aired", 10},
                                   {"breaks_scheduled", 1},
                                   {"breaks_aired", 1},
                                   {"interruptions", 0},
                                   {"verdict", "aired"}}));
  EXPECT_TRUE(json["entries"][6]["first_sent_utc"].is_null());

  // a directory that needs quoting
  std::vector<cReconcileLine> aQuoted = aLines;
  aQuoted[1].entry.sDir = "shows/\"late\", again\nand again";
  const std::filesystem::path csvFile = m_dir.Path() / "reconcile.csv";
  std::ofstream(csvFile, std::ios::binary) << Tool::Schedule::reconcileCsv(aQuoted, m_zone);
  const std::filesystem::path jsonFile = m_dir.Path() / "read.json";
  const std::string sCommand = "python3 -c 'import csv, json, sys; "
                               "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline=\"\")))))' '" +
                               csvFile.string() + "' > '" + jsonFile.string() + "'";
  ASSERT_EQ(std::system(sCommand.c_str()), 0);
  std::ifstream read(jsonFile);
  const nlohmann::json fromCsv = nlohmann::json::parse(read);
  const nlohmann::json expected = Tool::Schedule::reconcileJson(aQuoted, m_zone)["entries"];
  ASSERT_EQ(fromCsv.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) {
    ASSERT_EQ(fromCsv[n].size(), expected[n].size());
    for (const auto& [sKey, value] : expected[n].items()) {
      const std::string sText = value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump();
      EXPECT_EQ(fromCsv[n][sKey], sText) << n << " " << sKey;
    }
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
