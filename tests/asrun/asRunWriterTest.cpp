#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "tests/asrun/asRunTestSupport.h"
#include "tools/streamer/asrun/cAsRunWriter.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using Tool::cAsRunDatabaseError;
using Tool::cAsRunRecord;
using Tool::cAsRunWriter;
using Tool::cAsRunWriterSettings;
using Tool::IAsRunDatabase;
using Tool::openAsRunDatabase;

// The real database, with each batch it was given seen and, while the gate is shut, held.
class cWatchedDatabase final : public IAsRunDatabase {
public:
  explicit cWatchedDatabase(std::unique_ptr<IAsRunDatabase> pDb) : m_pDb(std::move(pDb)) {}

  void Append(std::span<const cAsRunRow> aRows) override {
    {
      std::unique_lock lock(m_mutex);
      ++m_nWaiting;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_bOpen; });
      --m_nWaiting;
      m_aBatchSizes.push_back(aRows.size());
    }
    m_pDb->Append(aRows);
  }
  std::vector<cAsRunRecord> Recent(std::string_view sChannel, int32_t nLimit) override {
    return m_pDb->Recent(sChannel, nLimit);
  }
  std::optional<int64_t> LastModule(std::string_view sChannel, int32_t nPlaytime, tUtcTime dtSince) override {
    return m_pDb->LastModule(sChannel, nPlaytime, dtSince);
  }
  std::optional<Tool::cChannelProgress> Progress(std::string_view sChannel) override { return m_pDb->Progress(sChannel); }
  void SavePlay(const Tool::cChannelPlay& play) override { m_pDb->SavePlay(play); }
  std::vector<Tool::cChannelPlay> LoadPlays() override { return m_pDb->LoadPlays(); }
  int32_t SchemaVersion() override { return m_pDb->SchemaVersion(); }
  std::string Describe() const override { return m_pDb->Describe(); }

  void SetOpen(bool bOpen) {
    const std::lock_guard lock(m_mutex);
    m_bOpen = bOpen;
    m_changed.notify_all();
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 30s, [&] { return m_nWaiting > 0; });
  }
  std::vector<size_t> BatchSizes() const {
    const std::lock_guard lock(m_mutex);
    return m_aBatchSizes;
  }

private:
  const std::unique_ptr<IAsRunDatabase> m_pDb;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bOpen = true;
  int m_nWaiting = 0;
  std::vector<size_t> m_aBatchSizes;
};

std::vector<int64_t> modules(const std::vector<cAsRunRecord>& aRecords) {
  std::vector<int64_t> aModules;
  for (const cAsRunRecord& record : aRecords) aModules.push_back(record.nModule);
  return aModules;
}

std::vector<int64_t> sequence(int64_t nFrom, int64_t nTo) {
  std::vector<int64_t> aModules;
  for (int64_t n = nFrom; n < nTo; ++n) aModules.push_back(n);
  return aModules;
}

class AsRunWriterTest : public testing::Test {
protected:
  AsRunWriterTest()
      : m_scratch(eAsRunBackend::SQLITE),
        m_pDb(std::make_shared<cWatchedDatabase>(openAsRunDatabase(m_scratch.Name()))) {}

  std::unique_ptr<cAsRunWriter> writer(cAsRunWriterSettings settings) {
    return std::make_unique<cAsRunWriter>(m_pDb, settings,
                                          [this](auto, const std::string& sLine) { m_log.Add(sLine); });
  }
  static std::chrono::steady_clock::time_point in(std::chrono::seconds bound) {
    return std::chrono::steady_clock::now() + bound;
  }

  cScratchAsRunDatabase m_scratch;
  std::shared_ptr<cWatchedDatabase> m_pDb;
  cLogLines m_log;
};

// A full batch is one transaction, the rows that came while it was written one more, and a flush
// writes what waits in one. The first batch is held in the database until the next rows are in,
// so that no moment of the writer's thread decides the batches.
TEST_F(AsRunWriterTest, FullBatchesAndFlushesAreOneTransactionEach) {
  const auto pWriter = writer({.nMemoryBound = 100, .batchInterval = 1h, .retryInterval = 1h, .nBatchRows = 4});
  m_pDb->SetOpen(false);
  for (int64_t n = 0; n < 4; ++n) ASSERT_TRUE(pWriter->Push(dataRow("news", 77, n)));
  ASSERT_TRUE(m_pDb->WaitUntilHeld());
  for (int64_t n = 4; n < 7; ++n) ASSERT_TRUE(pWriter->Push(dataRow("news", 77, n)));
  m_pDb->SetOpen(true);
  ASSERT_TRUE(eventually([&] { return pWriter->get_Counts().nWritten == 7; }));
  ASSERT_TRUE(pWriter->Push(dataRow("news", 77, 7)));
  ASSERT_TRUE(pWriter->Flush(in(30s)));
  EXPECT_EQ(m_pDb->BatchSizes(), (std::vector<size_t>{4, 3, 1}));
  EXPECT_EQ(modules(m_pDb->Recent("news", 100)), sequence(0, 8));
  EXPECT_EQ(pWriter->get_Counts().nPending, 0u);
}

TEST_F(AsRunWriterTest, RowsReachTheDatabaseWithoutAFlush) {
  const auto pWriter = writer({});
  const cModuleOnAir module{77, eModuleKind_FREEZE_CLOCK, 12, eTriggerType_PAUSE_PRODUCTION, true,
                            dataRow("x", 0, 12).dtDue, dataRow("x", 0, 12).dtSent};
  ASSERT_TRUE(pWriter->Push("a-channel-name-of-32-characters-", module));
  ASSERT_TRUE(eventually([&] { return !m_pDb->Recent("a-channel-name-of-32-characters-", 10).empty(); }));
  const cAsRunRecord record = m_pDb->Recent("a-channel-name-of-32-characters-", 10).at(0);
  EXPECT_EQ(record, (cAsRunRecord{record.nId, "a-channel-name-of-32-characters-", 77, 12, "FREEZE_CLOCK",
                                  "PAUSE_PRODUCTION", "2026-12-24T00:00:24.000Z", "2026-12-24T00:00:24.003Z", true}));
}

// A send thread hands rows over while the database takes its time with a batch.
TEST_F(AsRunWriterTest, PushNeverWaitsForTheDatabase) {
  const auto pWriter = writer({.nMemoryBound = 1000, .nBatchRows = 10});
  m_pDb->SetOpen(false);
  pWriter->Push(dataRow("news", 77, 0));
  pWriter->Flush(std::chrono::steady_clock::now());
  ASSERT_TRUE(m_pDb->WaitUntilHeld());
  auto pushes = std::async(std::launch::async, [&] {
    for (int64_t n = 1; n < 101; ++n) pWriter->Push(dataRow("news", 77, n));
  });
  const bool bPushed = pushes.wait_for(30s) == std::future_status::ready;
  m_pDb->SetOpen(true);
  ASSERT_TRUE(bPushed) << "Push waited for the database";
  ASSERT_TRUE(pWriter->Flush(in(30s)));
  EXPECT_EQ(modules(m_pDb->Recent("news", 1000)), sequence(0, 101));
}

TEST_F(AsRunWriterTest, StoppingWritesWhatIsPending) {
  auto pWriter = writer({.batchInterval = 1h});
  for (int64_t n = 0; n < 3; ++n) pWriter->Push(dataRow("news", 77, n));
  pWriter.reset();
  EXPECT_EQ(modules(m_pDb->Recent("news", 10)), sequence(0, 3));
}

// Sets the immutable flag on files (and clears it again): not even root may write them then,
// which makes a SQLite database really refuse, unlike a chmod.
class cImmutableFiles {
public:
  explicit cImmutableFiles(std::vector<std::filesystem::path> aFiles) : m_aFiles(std::move(aFiles)) {}
  ~cImmutableFiles() { Set(false); }
  cImmutableFiles(const cImmutableFiles&) = delete;
  cImmutableFiles& operator=(const cImmutableFiles&) = delete;

  // False (errno set) where the file system or the user cannot.
  bool Set(bool bImmutable) {
    for (const auto& file : m_aFiles) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      int nFlags = 0;
      bool bOk = ::ioctl(fd, FS_IOC_GETFLAGS, &nFlags) == 0;
      nFlags = bImmutable ? (nFlags | FS_IMMUTABLE_FL) : (nFlags & ~FS_IMMUTABLE_FL);
      bOk = bOk && ::ioctl(fd, FS_IOC_SETFLAGS, &nFlags) == 0;
      ::close(fd);
      if (!bOk) return false;
    }
    return true;
  }

private:
  const std::vector<std::filesystem::path> m_aFiles;
};

struct cOutageCase {
  eAsRunBackend eBackend;
  size_t nMemoryBound;
  int64_t nPushedWhileDown;
  int64_t nDropped;
  size_t nStartRoom = 4096;  // below the bound, the room grows while rows wait
};

// The database goes away while channels play (a SQLite file made unwritable, the PostgreSQL
// server stopped) and comes back: the rows in memory are written then, in order and once each;
// past the bound the loss is counted and logged.
class AsRunWriterOutageTest : public testing::TestWithParam<cOutageCase> {
protected:
  void SetUp() override {
    if (GetParam().eBackend == eAsRunBackend::POSTGRES) {
      if (const auto missing = cScratchPostgres::Missing()) GTEST_SKIP() << *missing;
    }
    m_pScratch = std::make_unique<cScratchAsRunDatabase>(GetParam().eBackend);
  }
  std::unique_ptr<cScratchAsRunDatabase> m_pScratch;
};

TEST_P(AsRunWriterOutageTest, RowsKeptUpToTheBoundAndWrittenWhenBack) {
  const cOutageCase& outage = GetParam();
  const std::shared_ptr<IAsRunDatabase> pDb = openAsRunDatabase(m_pScratch->Name());
  cLogLines log;
  cAsRunWriter writer(pDb, {.nMemoryBound = outage.nMemoryBound, .nStartRoom = outage.nStartRoom, .retryInterval = 20ms},
                      [&](auto, const std::string& sLine) { log.Add(sLine); });
  writer.Push(dataRow("news", 77, 0));
  writer.Push(dataRow("news", 77, 1));
  ASSERT_TRUE(writer.Flush(std::chrono::steady_clock::now() + 30s));

  const std::filesystem::path dbFile = m_pScratch->Name();
  cImmutableFiles files({dbFile, dbFile.string() + "-wal"});
  if (outage.eBackend == eAsRunBackend::SQLITE) {
    if (!files.Set(true)) GTEST_SKIP() << "cannot make the database file immutable here: " << std::strerror(errno);
  } else {
    m_pScratch->Server()->Stop();
  }
  // control: the database really refuses, also a connection of its own
  EXPECT_THROW(openAsRunDatabase(m_pScratch->Name())->Append(std::vector<cAsRunRow>{dataRow("news", 77, 99)}),
               cAsRunDatabaseError);

  int64_t nDropped = 0;
  for (int64_t n = 2; n < 2 + outage.nPushedWhileDown; ++n) nDropped += writer.Push(dataRow("news", 77, n)) ? 0 : 1;
  EXPECT_EQ(nDropped, outage.nDropped);
  ASSERT_TRUE(eventually([&] { return writer.get_Counts().nDatabaseErrors >= 3; }));
  EXPECT_FALSE(writer.Flush(std::chrono::steady_clock::now() + 100ms));
  const size_t nFailureLines = log.Count("as-run record not written");
  ASSERT_TRUE(eventually([&] { return writer.get_Counts().nDatabaseErrors >= 10; }));
  EXPECT_GE(nFailureLines, 1u);
  EXPECT_EQ(log.Count("as-run record not written"), nFailureLines) << "a failure logged at every attempt";
  EXPECT_EQ(writer.get_Counts().nPending, static_cast<uint64_t>(outage.nPushedWhileDown - outage.nDropped));
  EXPECT_EQ(writer.get_Counts().nDropped, static_cast<uint64_t>(outage.nDropped));
  EXPECT_LE(writer.get_Counts().nRoom, outage.nMemoryBound);
  if (outage.nDropped > 0) {
    EXPECT_TRUE(eventually([&] { return log.Count("as-run record lost") == 1; }));
  }

  if (outage.eBackend == eAsRunBackend::SQLITE) {
    ASSERT_TRUE(files.Set(false));
  } else {
    m_pScratch->Server()->Start();
  }
  ASSERT_TRUE(writer.Flush(std::chrono::steady_clock::now() + 30s));
  const int64_t nKept = outage.nPushedWhileDown - outage.nDropped;
  EXPECT_EQ(modules(pDb->Recent("news", 1000)), sequence(0, 2 + nKept));
  EXPECT_EQ(writer.get_Counts().nWritten, static_cast<uint64_t>(2 + nKept));
  EXPECT_EQ(log.Count("as-run record written again"), 1u);
  if (outage.nDropped > 0) {
    EXPECT_EQ(log.Count(std::to_string(outage.nDropped) + " rows were dropped"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, AsRunWriterOutageTest,
                         testing::Values(cOutageCase{eAsRunBackend::SQLITE, 100, 30, 0},
                                         cOutageCase{eAsRunBackend::SQLITE, 8, 11, 3},
                                         cOutageCase{eAsRunBackend::SQLITE, 100, 30, 0, 4},
                                         cOutageCase{eAsRunBackend::SQLITE, 8, 11, 3, 2},
                                         cOutageCase{eAsRunBackend::POSTGRES, 100, 30, 0},
                                         cOutageCase{eAsRunBackend::POSTGRES, 8, 11, 3}),
                         [](const auto& info) {
                           return backendName(info.param.eBackend) + (info.param.nDropped ? "_BoundExceeded" : "") +
                                  (info.param.nStartRoom < info.param.nMemoryBound ? "_RoomGrows" : "");
                         });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
