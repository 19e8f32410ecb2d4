#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "tests/asrun/asRunTestSupport.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/asrun/cKeptPlayWriter.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;

using Tool::cAsRunDatabaseError;
using Tool::cAsRunRecord;
using Tool::cChannelPlay;
using Tool::IAsRunDatabase;
using Tool::openAsRunDatabase;

// Each case runs against a SQLite file and against a real PostgreSQL server of its own.
class AsRunDatabaseTest : public testing::TestWithParam<eAsRunBackend> {
protected:
  void SetUp() override {
    if (GetParam() == eAsRunBackend::POSTGRES) {
      if (const auto missing = cScratchPostgres::Missing()) GTEST_SKIP() << *missing;
    }
    m_pScratch = std::make_unique<cScratchAsRunDatabase>(GetParam());
  }
  std::unique_ptr<IAsRunDatabase> open() { return openAsRunDatabase(m_pScratch->Name()); }
  cScratchAsRunDatabase& scratch() { return *m_pScratch; }

private:
  std::unique_ptr<cScratchAsRunDatabase> m_pScratch;
};

TEST_P(AsRunDatabaseTest, RowsReadBackNewestLastPerChannel) {
  const auto pDb = open();
  cAsRunRow liveData = dataRow("news", 77, -1);
  liveData.sKind = moduleKindName(eModuleKind_LIVE_DATA);
  liveData.bLiveData = true;
  cAsRunRow paused = dataRow("news", 77, 2);
  paused.sKind = moduleKindName(eModuleKind_GENERATED_PAUSE);
  paused.sTrigger = triggerTypeName(eTriggerType_PAUSE_PRODUCTION);
  const std::vector<cAsRunRow> aFirst{dataRow("news", 77, 0), dataRow("sport", 5, 0), dataRow("news", 77, 1)};
  const std::vector<cAsRunRow> aSecond{paused, liveData};
  pDb->Append(aFirst);
  pDb->Append(aSecond);

  const std::vector<cAsRunRecord> aRecent = pDb->Recent("news", 3);
  ASSERT_EQ(aRecent.size(), 3u);
  EXPECT_EQ(aRecent[0].nModule, 1);
  EXPECT_EQ(aRecent[1], (cAsRunRecord{aRecent[1].nId, "news", 77, 2, "GENERATED_PAUSE", "PAUSE_PRODUCTION",
                                      "2026-12-24T00:00:04.000Z", "2026-12-24T00:00:04.003Z", false}));
  EXPECT_EQ(aRecent[2].nModule, -1);
  EXPECT_EQ(aRecent[2].sKind, "LIVE_DATA");
  EXPECT_TRUE(aRecent[2].bLiveData);
  EXPECT_LT(aRecent[0].nId, aRecent[1].nId);
  EXPECT_LT(aRecent[1].nId, aRecent[2].nId);

  EXPECT_EQ(pDb->Recent("news", 100).size(), 4u);
  ASSERT_EQ(pDb->Recent("sport", 100).size(), 1u);
  EXPECT_TRUE(pDb->Recent("news", 0).empty());
  EXPECT_TRUE(pDb->Recent("weather", 10).empty());
}

TEST_P(AsRunDatabaseTest, ValuesAreBoundNeverSpliced) {
  const auto pDb = open();
  const std::string sHostile = "o'brien\"); DROP TABLE asrun; --";
  pDb->Append(std::vector<cAsRunRow>{dataRow(sHostile, 1, 0)});
  pDb->SavePlay(cChannelPlay{sHostile, "/srv/it's", 1, Tool::ePlayState::ePlaying, false, {}});
  const auto aRecent = pDb->Recent(sHostile, 10);
  ASSERT_EQ(aRecent.size(), 1u);
  EXPECT_EQ(aRecent[0].sChannel, sHostile);
  ASSERT_EQ(pDb->LoadPlays().size(), 1u);
  EXPECT_EQ(pDb->LoadPlays()[0].sDir, "/srv/it's");
  EXPECT_EQ(pDb->LastModule(sHostile, 1, {}), 0);
}

// What a site's own tools see, read with the database's own client.
TEST_P(AsRunDatabaseTest, TableAsSiteToolsQueryIt) {
  const auto pDb = open();
  pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 41), dataRow("news", 77, 42)});
  EXPECT_EQ(scratch().Query("SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data"
                            " FROM asrun ORDER BY id"),
            "1|news|77|41|DATA|NONE|2026-12-24T00:01:22.000Z|2026-12-24T00:01:22.003Z|0\n"
            "2|news|77|42|DATA|NONE|2026-12-24T00:01:24.000Z|2026-12-24T00:01:24.003Z|0\n");
  // id grows by itself for a row a site's tool inserts, too
  scratch().Query("INSERT INTO asrun (channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data)"
                  " VALUES ('x', 1, 0, 'DATA', 'NONE', 'a', 'b', 0)");
  EXPECT_EQ(scratch().Query("SELECT max(id) FROM asrun"), "3\n");
  // control: the client does report a query that is wrong
  EXPECT_THROW(scratch().Query("SELECT no_such_column FROM asrun"), std::runtime_error);
}

TEST_P(AsRunDatabaseTest, SecondOpenKeepsRowsPlaysAndVersion) {
  {
    const auto pDb = open();
    pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 0), dataRow("news", 77, 1)});
    pDb->SavePlay(cChannelPlay{"news", "/srv/itv/77", 77, Tool::ePlayState::ePlaying, false, {}});
  }
  const auto pDb = open();
  EXPECT_EQ(pDb->SchemaVersion(), Tool::currentAsRunSchemaVersion());
  EXPECT_EQ(pDb->Recent("news", 10).size(), 2u);
  EXPECT_EQ(pDb->LoadPlays().size(), 1u);
  EXPECT_EQ(scratch().Query("SELECT count(*), max(version) FROM asrun_schema"),
            "1|" + std::to_string(Tool::currentAsRunSchemaVersion()) + "\n");
}

TEST_P(AsRunDatabaseTest, NewerSchemaIsRefusedAndLeftAlone) {
  open();
  scratch().Query("UPDATE asrun_schema SET version = 99");
  try {
    open();
    FAIL() << "a schema newer than the program's was opened";
  } catch (const cAsRunDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("schema version 99"), std::string::npos) << error.what();
  }
  EXPECT_EQ(scratch().Query("SELECT version FROM asrun_schema"), "99\n");
}

TEST_P(AsRunDatabaseTest, PlaysSavedReplacedAndLoadedByChannel) {
  const auto pDb = open();
  const tUtcTime dtStarted = dataRow("x", 0, 7).dtSent;
  pDb->SavePlay(cChannelPlay{"sport", "/srv/5", 5, Tool::ePlayState::ePlaying, false, dtStarted});
  pDb->SavePlay(cChannelPlay{"news", "/srv/77", 77, Tool::ePlayState::ePlaying, false, dtStarted});
  pDb->SavePlay(cChannelPlay{"news", "/srv/78", 78, Tool::ePlayState::ePaused, true, dtStarted, 12, 9, false});
  pDb->SavePlay(cChannelPlay{"text", "/srv/3", 3, Tool::ePlayState::eLivePaused, false, dtStarted, 4, 21, true,
                             dtStarted + std::chrono::milliseconds(90'500), true});
  EXPECT_EQ(pDb->LoadPlays(),
            (std::vector<cChannelPlay>{{"news", "/srv/78", 78, Tool::ePlayState::ePaused, true, dtStarted, 12, 9, false},
                                       {"sport", "/srv/5", 5, Tool::ePlayState::ePlaying, false, dtStarted},
                                       {"text", "/srv/3", 3, Tool::ePlayState::eLivePaused, false, dtStarted, 4, 21, true,
                                        dtStarted + std::chrono::milliseconds(90'500), true}}));
}

// Where a play stands is kept with its rows by module positions: the newest data module and the
// newest slot on its grid, which rows without a module or off the grid leave as they were; a new
// play starts afresh.
TEST_P(AsRunDatabaseTest, ProgressKeptWithTheRowsOfEachPlay) {
  const auto pDb = open();
  const auto row = [](int64_t nSeq, int64_t nModule, eModuleKind eKind, int32_t nCounter, int nSlot) {
    cAsRunRow made = dataRow("news", 7, nModule);
    made.sKind = moduleKindName(eKind);
    made.dtDue += std::chrono::seconds(2 * nSlot);
    made.progress.nPlaySeq = nSeq;
    made.progress.nDataContinuity = nCounter;
    return made;
  };
  EXPECT_EQ(pDb->Progress("news"), std::nullopt);
  pDb->Append(std::vector{row(3, 3, eModuleKind_DATA, 5, 3), row(3, 4, eModuleKind_DATA, 9, 4),
                          row(3, 4, eModuleKind_LIVE_PAUSE, 13, 9)});
  const cAsRunRow liveData = row(3, -1, eModuleKind_LIVE_DATA, 1, 5);
  pDb->Append(std::vector{liveData});
  std::optional<Tool::cChannelProgress> progress = pDb->Progress("news");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->nPlaySeq, 3);
  EXPECT_EQ(progress->nLastModule, 4);
  EXPECT_EQ(progress->dtLastDue, liveData.dtDue) << "a live-data block lies on the grid, a live pause does not";
  EXPECT_EQ(progress->counters.nDataContinuity, 1);

  pDb->Append(std::vector{row(4, 0, eModuleKind_LIVE_PAUSE, 2, 0)});
  progress = pDb->Progress("news");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->nPlaySeq, 4);
  EXPECT_EQ(progress->nLastModule, 0);
  EXPECT_EQ(progress->dtLastDue, std::nullopt);
  // A row of no kept play leaves the progress alone, and no channel but its own is touched.
  pDb->Append(std::vector{row(0, 9, eModuleKind_DATA, 7, 9)});
  EXPECT_EQ(pDb->Progress("news")->nLastModule, 0);
  EXPECT_EQ(pDb->Progress("sport"), std::nullopt);
}

// Restart goes on after the newest module of the play that was interrupted: not after a
// module of an earlier play of the same playtime, nor after a live-data block.
TEST_P(AsRunDatabaseTest, LastModuleOfThePlaySinceItStarted) {
  const auto pDb = open();
  EXPECT_EQ(pDb->LastModule("news", 77, {}), std::nullopt);

  std::vector<cAsRunRow> aEarlierPlay;
  for (int64_t n = 0; n < 10; ++n) aEarlierPlay.push_back(dataRow("news", 77, n));
  pDb->Append(aEarlierPlay);
  const tUtcTime dtRestarted = dataRow("news", 77, 20).dtSent;
  EXPECT_EQ(pDb->LastModule("news", 77, {}), 9);
  EXPECT_EQ(pDb->LastModule("news", 77, dtRestarted), std::nullopt);

  cAsRunRow liveData = dataRow("news", 77, -1);
  liveData.dtSent = dtRestarted + std::chrono::seconds(9);
  // modules sent after a skip back: the newest row counts, not the highest module
  pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 20), dataRow("news", 77, 21), dataRow("sport", 77, 30),
                                     dataRow("news", 78, 31), liveData});
  cAsRunRow skippedBack = dataRow("news", 77, 3);
  skippedBack.dtSent = dtRestarted + std::chrono::seconds(5);
  pDb->Append(std::vector<cAsRunRow>{skippedBack, liveData});
  EXPECT_EQ(pDb->LastModule("news", 77, dtRestarted), 3);
  EXPECT_EQ(pDb->LastModule("news", 78, {}), 31);
  EXPECT_EQ(pDb->LastModule("weather", 77, {}), std::nullopt);
}

// A writer's batch after an outage is large: it goes in whole, in order.
TEST_P(AsRunDatabaseTest, LargeBatchInOrder) {
  const auto pDb = open();
  std::vector<cAsRunRow> aRows;
  for (int64_t n = 0; n < 1001; ++n) aRows.push_back(dataRow("news", 77, n));
  pDb->Append(aRows);
  const auto aRecent = pDb->Recent("news", 2000);
  ASSERT_EQ(aRecent.size(), aRows.size());
  for (size_t i = 0; i < aRecent.size(); ++i) ASSERT_EQ(aRecent[i].nModule, static_cast<int64_t>(i));
}

// Machines of a site start together against one database: the schema is made once.
TEST_P(AsRunDatabaseTest, ConcurrentFirstOpensAllSucceed) {
  std::vector<std::future<int32_t>> aOpens;
  for (int i = 0; i < 4; ++i)
    aOpens.push_back(std::async(std::launch::async, [&] { return open()->SchemaVersion(); }));
  for (auto& opened : aOpens) EXPECT_EQ(opened.get(), Tool::currentAsRunSchemaVersion());
  EXPECT_EQ(scratch().Query("SELECT count(*) FROM asrun_schema"), "1\n");
}

TEST_P(AsRunDatabaseTest, ClosingLeavesNoDescriptorOpen) {
  open();  // the first open makes the schema and, for SQLite, the file
  const size_t nBefore = openFileDescriptorCount();
  for (int i = 0; i < 3; ++i) {
    const auto pDb = open();
    pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, i)});
    ASSERT_EQ(pDb->Recent("news", 1).size(), 1u);
  }
  EXPECT_EQ(openFileDescriptorCount(), nBefore);
}

INSTANTIATE_TEST_SUITE_P(Backends, AsRunDatabaseTest, testing::Values(eAsRunBackend::SQLITE, eAsRunBackend::POSTGRES),
                         [](const auto& info) { return backendName(info.param); });

TEST(AsRunDatabaseOpenTest, UnusableFileIsOneErrorNamingIt) {
  cTempDir dir;
  const std::string sFile = (dir.Path() / "no-such-folder" / "asrun.db").string();
  try {
    openAsRunDatabase(sFile);
    FAIL() << "opened " << sFile;
  } catch (const cAsRunDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find(sFile), std::string::npos) << error.what();
  }
}

// A file deleted (or replaced) under the running service: the next write says so and the file is
// made anew, the write made again lands in it, and the kept plays go into it again by themselves.
TEST(AsRunDatabaseOpenTest, FileDeletedUnderItIsMadeAnewAndTheKeptPlaysGoIntoItAgain) {
  cTempDir dir;
  const std::filesystem::path file = dir.Path() / "asrun.db";
  const std::shared_ptr<IAsRunDatabase> pDb = openAsRunDatabase(file.string());
  Tool::cKeptPlayWriter keptPlays(pDb, std::chrono::milliseconds(50), [](auto, const auto&, const auto&) {});
  const cChannelPlay play{"news", "/srv/77", 77, Tool::ePlayState::ePlaying, false, {}, 3, 0, false};
  ASSERT_TRUE(keptPlays.WaitWritten("news", keptPlays.Save(play), std::chrono::steady_clock::now() + 20s));
  pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 0)});
  const uint64_t nOpenings = pDb->get_Openings();

  for (const char* sSuffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + sSuffix);
  try {
    pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 1)});
    FAIL() << "a write to the deleted file was taken as written";
  } catch (const cAsRunDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("deleted or replaced"), std::string::npos) << error.what();
  }
  EXPECT_EQ(pDb->get_Openings(), nOpenings + 1);
  pDb->Append(std::vector<cAsRunRow>{dataRow("news", 77, 1)});
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::vector<cAsRunRecord> aRows = openAsRunDatabase(file.string())->Recent("news", 10);
  ASSERT_EQ(aRows.size(), 1u);
  EXPECT_EQ(aRows[0].nModule, 1);
  EXPECT_TRUE(eventually([&] { return pDb->LoadPlays() == std::vector<cChannelPlay>{play}; }))
      << "the kept play did not go into the new file";
}

TEST(AsRunDatabaseOpenTest, UnreachableServerFailsWithoutItsPassword) {
  // nothing listens on port 1 of loopback
  try {
    openAsRunDatabase("postgresql://asrun:s3cret@127.0.0.1:1/asrun");
    FAIL() << "connected to nothing";
  } catch (const cAsRunDatabaseError& error) {
    const std::string sMessage = error.what();
    EXPECT_EQ(sMessage.find("s3cret"), std::string::npos) << sMessage;
    EXPECT_NE(sMessage.find("postgresql://asrun:***@127.0.0.1:1/asrun"), std::string::npos) << sMessage;
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
