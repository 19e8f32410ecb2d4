#include <gtest/gtest.h>

#include <algorithm>

#include "tests/asrun/asRunTestSupport.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/asrun/cHistoryWriter.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using Tool::cAsRunDatabaseError;
using Tool::cAsRunRecord;
using Tool::cHistoryRow;
using Tool::cHistoryWriter;
using Tool::cScheduleEntryRow;
using Tool::eScheduleDelete;
using Tool::IAsRunDatabase;
using Tool::openAsRunDatabase;

// 2026-12-24 at hh:mm.
tUtcTime at(int nHour, int nMinute = 0) {
  return std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{std::chrono::year{2026} / 12 / 24}) +
         std::chrono::hours(nHour) + std::chrono::minutes(nMinute);
}

cScheduleEntryRow entry(const std::string& sId, tUtcTime dtStart, int32_t nPlaytime = 7) {
  return cScheduleEntryRow{"news", sId, dtStart, "hard", "shows/" + sId, nPlaytime, 900,
                           "[{\"at_ms\":60000,\"ms\":30000}]", "planned", std::nullopt, std::nullopt};
}

std::vector<std::string> ids(const std::vector<cScheduleEntryRow>& aEntries) {
  std::vector<std::string> asIds;
  for (const cScheduleEntryRow& row : aEntries) asIds.push_back(row.sId);
  return asIds;
}

cHistoryRow historyRow(tUtcTime dtUtc, const std::string& sWhat, const std::string& sEntry = "") {
  return cHistoryRow{0, "news", dtUtc, sWhat, "playtime 7 from shows/a", "schedule", "", sEntry};
}

// Rows of the as-run record sent at the given minutes past 10:00.
std::vector<cAsRunRow> rowsSentAt(std::initializer_list<int> anMinutes) {
  std::vector<cAsRunRow> aRows;
  int64_t nModule = 0;
  for (const int nMinute : anMinutes) {
    cAsRunRow row = dataRow("news", 7, nModule++);
    row.dtSent = at(10, nMinute);
    aRows.push_back(row);
  }
  return aRows;
}

std::vector<int64_t> modules(const std::vector<cAsRunRecord>& aRecords) {
  std::vector<int64_t> anModules;
  for (const cAsRunRecord& record : aRecords) anModules.push_back(record.nModule);
  return anModules;
}

// Each case against a SQLite file and a real PostgreSQL server of its own.
class ScheduleStorageTest : public testing::TestWithParam<eAsRunBackend> {
protected:
  void SetUp() override {
    if (GetParam() == eAsRunBackend::POSTGRES) {
      if (const auto missing = cScratchPostgres::Missing()) GTEST_SKIP() << *missing;
    }
    m_pScratch = std::make_unique<cScratchAsRunDatabase>(GetParam());
  }
  std::unique_ptr<IAsRunDatabase> open() { return openAsRunDatabase(m_pScratch->Name()); }
  cScratchAsRunDatabase& scratch() { return *m_pScratch; }
  Tool::eSqlDialect dialect() const {
    return GetParam() == eAsRunBackend::SQLITE ? Tool::eSqlDialect::SQLITE : Tool::eSqlDialect::POSTGRES;
  }

private:
  std::unique_ptr<cScratchAsRunDatabase> m_pScratch;
};

// A database the first program made, with its rows and plays, is taken to the current version in place.
TEST_P(ScheduleStorageTest, MigratesAVersionOneDatabaseKeepingItsRows) {
  std::string sVersion1 = "CREATE TABLE asrun_schema (version INTEGER NOT NULL);"
                          " INSERT INTO asrun_schema (version) VALUES (1)";
  for (const std::string_view sStatement : Tool::asRunMigrations(dialect()).front().aStatements)
    sVersion1 += "; " + std::string(sStatement);
  sVersion1 += "; INSERT INTO asrun (channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data)"
               " VALUES ('news', 7, 0, 'DATA', 'NONE', '2026-12-24T10:00:00.000Z', '2026-12-24T10:00:00.004Z', 0)";
  sVersion1 += "; INSERT INTO channel_play (channel, dir, playtime, state, start_paused, started_utc, saved_utc)"
               " VALUES ('news', '/srv/7', 7, 'playing', 0, '2026-12-24T10:00:00.000Z', '2026-12-24T10:00:01.000Z')";
  scratch().Query(sVersion1);
  const int32_t nCurrent = Tool::currentAsRunSchemaVersion();
  ASSERT_GE(nCurrent, 3);

  const auto pDb = open();
  EXPECT_EQ(pDb->SchemaVersion(), nCurrent);
  EXPECT_EQ(scratch().Query("SELECT count(*), max(version) FROM asrun_schema"), "1|" + std::to_string(nCurrent) + "\n");
  EXPECT_EQ(pDb->Recent("news", 10).size(), 1u);
  // A play kept before plays were numbered reads as number 0, which a restart tells apart.
  const std::vector<Tool::cChannelPlay> aPlays = pDb->LoadPlays();
  ASSERT_EQ(aPlays.size(), 1u);
  EXPECT_EQ(aPlays[0].nPlaySeq, 0);
  EXPECT_EQ(aPlays[0].eState, Tool::ePlayState::ePlaying);
  EXPECT_FALSE(pDb->Progress("news"));
  // the old rows are read by time, and the new tables take rows
  EXPECT_EQ(pDb->AsRunBetween("news", at(10), at(11), 10).size(), 1u);
  pDb->ReplaceSchedule("news", at(11), std::vector{entry("a", at(11))});
  pDb->AppendHistory(std::vector{historyRow(at(11), "play")});
  EXPECT_EQ(ids(pDb->ListSchedule("news", at(0), at(23))), std::vector<std::string>{"a"});
  EXPECT_EQ(pDb->History("news", std::nullopt, std::nullopt, 10).size(), 1u);
}

TEST_P(ScheduleStorageTest, ReplaceTakesThePlannedEntriesFromItsStartOnWholeOrNotAtAll) {
  const auto pDb = open();
  pDb->ReplaceSchedule("news", at(9), std::vector{entry("a", at(9)), entry("b", at(10)), entry("c", at(11))});
  pDb->ReplaceSchedule("sport", at(9), std::vector{entry("a", at(10))});
  ASSERT_TRUE(pDb->MarkScheduleEntry("news", "a", "started", at(9)));

  // from 10:30 on: b (10:00) stays, c (11:00) goes
  pDb->ReplaceSchedule("news", at(10, 30), std::vector{entry("d", at(10, 30)), entry("e", at(12))});
  EXPECT_EQ(ids(pDb->ListSchedule("news", at(0), at(23))), (std::vector<std::string>{"a", "b", "d", "e"}));

  // from before the entry that started: it stays, the planned ones go
  pDb->ReplaceSchedule("news", at(8), std::vector{entry("f", at(13))});
  EXPECT_EQ(ids(pDb->ListSchedule("news", at(0), at(23))), (std::vector<std::string>{"a", "f"}));

  // two at one instant: refused, and nothing of the request is kept
  EXPECT_THROW(pDb->ReplaceSchedule("news", at(12), std::vector{entry("g", at(14)), entry("h", at(14))}),
               cAsRunDatabaseError);
  // an id that an entry kept before the start already has: refused likewise
  EXPECT_THROW(pDb->ReplaceSchedule("news", at(12), std::vector{entry("a", at(15))}), cAsRunDatabaseError);
  EXPECT_EQ(ids(pDb->ListSchedule("news", at(0), at(23))), (std::vector<std::string>{"a", "f"}));
  EXPECT_EQ(ids(pDb->ListSchedule("sport", at(0), at(23))), std::vector<std::string>{"a"});
}

TEST_P(ScheduleStorageTest, EntriesReadBackWholeByRangeIdAndBefore) {
  const auto pDb = open();
  cScheduleEntryRow hostile = entry("o'brien\"); DROP TABLE schedule_entry; --", at(10));
  hostile.sDir = "shows/it's";
  hostile.sStartMode = "soft";
  pDb->ReplaceSchedule("news", at(9), std::vector{entry("a", at(9)), hostile, entry("c", at(11))});

  const auto aAll = pDb->ListSchedule("news", at(9), at(11));  // the end is not included
  ASSERT_EQ(aAll.size(), 2u);
  EXPECT_EQ(aAll[1], hostile);
  EXPECT_EQ(pDb->ScheduleEntry("news", hostile.sId), hostile);
  EXPECT_EQ(pDb->ScheduleEntry("sport", hostile.sId), std::nullopt);
  EXPECT_EQ(pDb->ScheduleEntryBefore("news", at(11))->sId, hostile.sId);
  EXPECT_EQ(pDb->ScheduleEntryBefore("news", at(11, 1))->sId, "c");
  EXPECT_EQ(pDb->ScheduleEntryBefore("news", at(9)), std::nullopt);

  ASSERT_TRUE(pDb->MarkScheduleEntry("news", "a", "started", at(9)));
  ASSERT_TRUE(pDb->MarkScheduleEntry("news", "a", "ended", at(9, 50)));
  const auto a = pDb->ScheduleEntry("news", "a");
  EXPECT_EQ(a->sState, "ended");
  EXPECT_EQ(a->dtStarted, at(9));
  EXPECT_EQ(a->dtEnded, at(9, 50));
  EXPECT_FALSE(pDb->MarkScheduleEntry("news", "nothing", "skipped", at(9)));
  EXPECT_THROW(pDb->MarkScheduleEntry("news", "c", "finished", at(9)), cAsRunDatabaseError);
  // a site's tool sees no start or end where there is none
  EXPECT_EQ(scratch().Query("SELECT count(*) FROM schedule_entry WHERE started_utc IS NULL AND ended_utc IS NULL"),
            "2\n");
}

TEST_P(ScheduleStorageTest, OnlyAPlannedEntryNotOnAirIsDeleted) {
  const auto pDb = open();
  pDb->ReplaceSchedule("news", at(9), std::vector{entry("a", at(9)), entry("b", at(10)), entry("c", at(11))});
  pDb->ReplaceSchedule("sport", at(9), std::vector{entry("c", at(9))});
  pDb->MarkScheduleEntry("news", "a", "ended", at(9, 59));

  EXPECT_EQ(pDb->DeleteScheduleEntry("news", "b", "b"), eScheduleDelete::ON_AIR);
  EXPECT_EQ(pDb->DeleteScheduleEntry("news", "a", "b"), eScheduleDelete::STARTED);
  EXPECT_EQ(pDb->DeleteScheduleEntry("news", "nothing", "b"), eScheduleDelete::NOT_FOUND);
  EXPECT_EQ(pDb->DeleteScheduleEntry("news", "c", "b"), eScheduleDelete::DELETED);
  EXPECT_EQ(pDb->DeleteScheduleEntry("news", "c", ""), eScheduleDelete::NOT_FOUND);
  EXPECT_EQ(ids(pDb->ListSchedule("news", at(0), at(23))), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(pDb->ListSchedule("sport", at(0), at(23))), std::vector<std::string>{"c"});
}

struct cByTimeCase {
  const char* sName;
  std::optional<int> nFromMinute, nToMinute;
  int32_t nLimit;
  std::vector<int64_t> anModules;  // rows sent at 10:00, 10:01, ... carry modules 0, 1, ...
};

const cByTimeCase kByTime[] = {
    {"Everything", std::nullopt, std::nullopt, 100, {0, 1, 2, 3, 4, 5}},
    {"NewestWithoutBounds", std::nullopt, std::nullopt, 2, {4, 5}},
    {"FromPagesForward", 2, std::nullopt, 2, {2, 3}},
    {"ToAloneGivesTheNewestBeforeIt", std::nullopt, 4, 2, {2, 3}},
    {"FromAndToHalfOpen", 1, 4, 100, {1, 2, 3}},
    {"FromAndToWithLimitFromTheStart", 1, 4, 2, {1, 2}},
    {"LimitBelowOneIsOne", std::nullopt, std::nullopt, 0, {5}},
    {"EmptySpan", 3, 3, 100, {}},
};

// Rows written out of time order (a backlog after an outage) are read in time order.
TEST_P(ScheduleStorageTest, AsRunAndHistoryReadByTime) {
  const auto pDb = open();
  std::vector<cAsRunRow> aRows = rowsSentAt({0, 1, 2, 3, 4, 5});
  std::rotate(aRows.begin(), aRows.begin() + 3, aRows.end());  // written out of time order
  pDb->Append(aRows);
  pDb->Append(std::vector{dataRow("sport", 7, 99)});
  std::vector<cHistoryRow> aHistory;
  for (const cAsRunRow& row : aRows) aHistory.push_back(historyRow(row.dtSent, "play", std::to_string(row.nModule)));
  pDb->AppendHistory(aHistory);

  for (const cByTimeCase& c : kByTime) {
    SCOPED_TRACE(c.sName);
    const auto from = c.nFromMinute ? std::optional(at(10, *c.nFromMinute)) : std::nullopt;
    const auto to = c.nToMinute ? std::optional(at(10, *c.nToMinute)) : std::nullopt;
    EXPECT_EQ(modules(pDb->AsRunBetween("news", from, to, c.nLimit)), c.anModules);
    std::vector<int64_t> anEntries;
    for (const cHistoryRow& row : pDb->History("news", from, to, c.nLimit)) anEntries.push_back(std::stoll(row.sEntry));
    EXPECT_EQ(anEntries, c.anModules);
  }
  const auto aRecords = pDb->AsRunBetween("news", at(10, 2), at(10, 3), 10);
  ASSERT_EQ(aRecords.size(), 1u);
  EXPECT_EQ(aRecords[0].sSentUtc, "2026-12-24T10:02:00.000Z");
  const auto aRead = pDb->History("news", at(10, 2), at(10, 3), 10);
  ASSERT_EQ(aRead.size(), 1u);
  EXPECT_GT(aRead[0].nId, 0);
  EXPECT_EQ(aRead[0], (cHistoryRow{aRead[0].nId, "news", at(10, 2), "play", "playtime 7 from shows/a", "schedule", "",
                                   "2"}));
  EXPECT_EQ(scratch().Query("SELECT count(*) FROM channel_history WHERE token IS NULL"), "6\n");
  // the largest read
  EXPECT_EQ(IAsRunDatabase::kMostRowsPerRead, 10000);
}

// The by-time reads are served by an index on the channel and the time, not by a scan of the
// table: a site's record grows by 43200 rows a channel a day.
TEST_P(ScheduleStorageTest, ReadsByTimeUseAnIndex) {
  const auto pDb = open();
  pDb->Append(rowsSentAt({0, 1, 2}));
  if (GetParam() == eAsRunBackend::SQLITE) {
    const std::string sPlan = scratch().Query(
        "EXPLAIN QUERY PLAN SELECT id FROM asrun WHERE channel = 'news' AND sent_utc >= 'a' AND sent_utc < 'b'"
        " ORDER BY sent_utc, id LIMIT 5");
    EXPECT_NE(sPlan.find("INDEX asrun_channel_sent (channel=? AND sent_utc>? AND sent_utc<?)"), std::string::npos) << sPlan;
    EXPECT_EQ(sPlan.find("TEMP B-TREE"), std::string::npos) << sPlan;
    const std::string sHistory = scratch().Query(
        "EXPLAIN QUERY PLAN SELECT id FROM channel_history WHERE channel = 'news' AND utc < 'b'"
        " ORDER BY utc DESC, id DESC LIMIT 5");
    EXPECT_NE(sHistory.find("INDEX channel_history_utc (channel=? AND utc<?)"), std::string::npos) << sHistory;
  } else {
    // On three rows the planner would scan; forbidden to, it shows whether the index can serve.
    const std::string sPlan = scratch().Query(
        "SET enable_seqscan = off; SET enable_sort = off; EXPLAIN SELECT id FROM asrun WHERE channel = 'news'"
        " AND sent_utc COLLATE \"C\" >= 'a' AND sent_utc COLLATE \"C\" < 'b' ORDER BY sent_utc COLLATE \"C\", id"
        " LIMIT 5");
    EXPECT_NE(sPlan.find("asrun_channel_sent"), std::string::npos) << sPlan;
    EXPECT_EQ(sPlan.find("Sort"), std::string::npos) << sPlan;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleStorageTest, testing::Values(eAsRunBackend::SQLITE, eAsRunBackend::POSTGRES),
                         [](const auto& info) { return backendName(info.param); });

// The history writer against a real server that goes away and comes back.
class HistoryWriterTest : public testing::Test {
protected:
  void SetUp() override {
    if (const auto missing = cScratchPostgres::Missing()) GTEST_SKIP() << *missing;
    m_pScratch = std::make_unique<cScratchAsRunDatabase>(eAsRunBackend::POSTGRES);
  }
  std::unique_ptr<cScratchAsRunDatabase> m_pScratch;
};

TEST_F(HistoryWriterTest, KeepsRowsInOrderThroughAnOutageUpToItsBound) {
  const std::shared_ptr<IAsRunDatabase> pDb = openAsRunDatabase(m_pScratch->Name());
  cLogLines log;
  Tool::cHistoryWriterSettings settings;
  settings.nMemoryBound = 5;
  settings.retryInterval = 20ms;
  cHistoryWriter writer(pDb, settings, [&](auto, const std::string& sLine) { log.Add(sLine); });
  ASSERT_TRUE(writer.Push(historyRow(at(10), "play", "0")));
  ASSERT_TRUE(writer.Flush(std::chrono::steady_clock::now() + 30s));

  m_pScratch->Server()->Stop();
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(writer.Push(historyRow(at(10, n), "pause", std::to_string(n))), n <= 5);
  EXPECT_FALSE(writer.Flush(std::chrono::steady_clock::now() + 200ms));
  EXPECT_EQ(writer.get_Counts().nDropped, 1u);
  m_pScratch->Server()->Start();
  ASSERT_TRUE(writer.Flush(std::chrono::steady_clock::now() + 30s));

  std::vector<std::string> asEntries;
  for (const cHistoryRow& row : pDb->History("news", std::nullopt, std::nullopt, 100)) asEntries.push_back(row.sEntry);
  EXPECT_EQ(asEntries, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(writer.get_Counts().nWritten, 6u);
  EXPECT_GE(writer.get_Counts().nDatabaseErrors, 1u);
  EXPECT_EQ(log.Count("channel history not written"), 1u);
  EXPECT_EQ(log.Count("channel history written again"), 1u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
