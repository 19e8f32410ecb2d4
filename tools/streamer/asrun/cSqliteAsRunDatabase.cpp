#include "tools/streamer/asrun/cSqliteAsRunDatabase.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/streamer/asrun/asRunQueries.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// How long a write waits for another process's lock before it counts as a failure.
constexpr int kBusyTimeoutMs = 2000;

std::string_view columnText(sqlite3_stmt* pStatement, int nColumn) {
  const auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, nColumn));
  return pText ? std::string_view(pText, static_cast<size_t>(sqlite3_column_bytes(pStatement, nColumn)))
               : std::string_view{};
}

std::string nowText() {
  return utcTimeText(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
}

}  // namespace

// Resets a statement and drops its bindings however the step ended.
class cSqliteAsRunDatabase::cReset {
public:
  explicit cReset(sqlite3_stmt* pStatement) : m_pStatement(pStatement) {}
  ~cReset() {
    sqlite3_reset(m_pStatement);
    sqlite3_clear_bindings(m_pStatement);
  }
  cReset(const cReset&) = delete;
  cReset& operator=(const cReset&) = delete;

private:
  sqlite3_stmt* const m_pStatement;
};

// BEGIN IMMEDIATE, so a writer learns of another's lock at the start, not at COMMIT; rolled back
// unless committed.
class cSqliteAsRunDatabase::cTransaction {
public:
  explicit cTransaction(cSqliteAsRunDatabase& db) : m_db(db) { m_db.exec("BEGIN IMMEDIATE"); }
  ~cTransaction() {
    if (!m_bCommitted) sqlite3_exec(m_db.m_pDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  cTransaction(const cTransaction&) = delete;
  cTransaction& operator=(const cTransaction&) = delete;
  void Commit() {
    m_db.exec("COMMIT");
    m_bCommitted = true;
  }

private:
  cSqliteAsRunDatabase& m_db;
  bool m_bCommitted = false;
};

cSqliteAsRunDatabase::cSqliteAsRunDatabase(std::string sFile) : m_sFile(std::move(sFile)) {
  sqlite3* pDb = nullptr;
  const int nOpened = sqlite3_open_v2(m_sFile.c_str(), &pDb,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  m_pDb.reset(pDb);  // closed also when the open failed
  check(nOpened, "open");
  sqlite3_extended_result_codes(m_pDb.get(), 1);
  sqlite3_busy_timeout(m_pDb.get(), kBusyTimeoutMs);

  {
    // The switch to WAL needs the file to itself and does not wait for the busy handler: machines
    // or processes opening a new file at once would see it fail. Retry within the busy timeout.
    const tStatement journal = prepare("PRAGMA journal_mode=WAL");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      if (sqlite3_step(journal.get()) == SQLITE_ROW && columnText(journal.get(), 0) == "wal") break;
      if (std::chrono::steady_clock::now() >= deadline)
        throw cAsRunDatabaseError(fmt::format("as-run database {}: cannot use WAL mode", m_sFile));
      sqlite3_reset(journal.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Every batch is on disk before the writer counts it written.
  exec("PRAGMA synchronous=FULL");
  migrate();

  m_insertRow = prepare(AsRunQueries::kInsertRow);
  m_recentRows = prepare(AsRunQueries::kRecentRows);
  m_lastModule = prepare(AsRunQueries::kLastModuleSqlite);
  m_savePlay = prepare(AsRunQueries::kSavePlay);
  m_loadPlays = prepare(AsRunQueries::kLoadPlays);
}

void cSqliteAsRunDatabase::fail(std::string_view sWhat) const {
  throw cAsRunDatabaseError(fmt::format("as-run database {}: {}: {}", m_sFile, sWhat,
                                        m_pDb ? sqlite3_errmsg(m_pDb.get()) : "out of memory"));
}

void cSqliteAsRunDatabase::check(int nResult, std::string_view sWhat) const {
  if (nResult != SQLITE_OK) fail(sWhat);
}

void cSqliteAsRunDatabase::exec(std::string_view sSql) {
  const tStatement statement = prepare(sSql);
  int nResult = SQLITE_ROW;
  while (nResult == SQLITE_ROW) nResult = sqlite3_step(statement.get());
  if (nResult != SQLITE_DONE) fail(sSql);
}

cSqliteAsRunDatabase::tStatement cSqliteAsRunDatabase::prepare(std::string_view sSql) {
  sqlite3_stmt* pStatement = nullptr;
  check(sqlite3_prepare_v3(m_pDb.get(), sSql.data(), static_cast<int>(sSql.size()), SQLITE_PREPARE_PERSISTENT,
                           &pStatement, nullptr),
        "prepare");
  tStatement statement(pStatement);
  // The shared statements number their parameters by name; SQLite must see the same numbers.
  for (int i = 1; i <= sqlite3_bind_parameter_count(pStatement); ++i) {
    const char* pName = sqlite3_bind_parameter_name(pStatement, i);
    if (!pName || fmt::format("${}", i) != pName)
      throw cAsRunDatabaseError(fmt::format("as-run database {}: parameter {} out of order in: {}", m_sFile, i, sSql));
  }
  return statement;
}

int32_t cSqliteAsRunDatabase::readVersionLocked() {
  const tStatement read = prepare(AsRunQueries::kReadVersion);
  const int nResult = sqlite3_step(read.get());
  if (nResult == SQLITE_DONE) return 0;
  if (nResult != SQLITE_ROW) fail("read the schema version");
  return sqlite3_column_int(read.get(), 0);
}

void cSqliteAsRunDatabase::migrate() {
  cTransaction transaction(*this);
  exec(AsRunQueries::kCreateVersionTable);
  const int32_t nFound = readVersionLocked();
  if (nFound > currentAsRunSchemaVersion())
    throw cAsRunDatabaseError(fmt::format("as-run database {} has schema version {}, newer than this program's {}",
                                          m_sFile, nFound, currentAsRunSchemaVersion()));
  for (const cSchemaMigration& migration : asRunMigrations(eSqlDialect::SQLITE)) {
    if (migration.nVersion <= nFound) continue;
    for (const std::string_view sStatement : migration.aStatements) exec(sStatement);
  }
  if (nFound < currentAsRunSchemaVersion()) {
    const tStatement write = prepare(nFound == 0 ? AsRunQueries::kInsertVersion : AsRunQueries::kUpdateVersion);
    check(sqlite3_bind_int(write.get(), 1, currentAsRunSchemaVersion()), "bind");
    if (sqlite3_step(write.get()) != SQLITE_DONE) fail("write the schema version");
  }
  transaction.Commit();
}

int32_t cSqliteAsRunDatabase::SchemaVersion() {
  const std::lock_guard lock(m_mutex);
  return readVersionLocked();
}

void cSqliteAsRunDatabase::Append(std::span<const cAsRunRow> aRows) {
  if (aRows.empty()) return;
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  sqlite3_stmt* const pInsert = m_insertRow.get();
  for (const cAsRunRow& row : aRows) {
    const cReset reset(pInsert);
    const std::string sDue = utcTimeText(row.dtDue);
    const std::string sSent = utcTimeText(row.dtSent);
    const bool bBound =
        sqlite3_bind_text(pInsert, 1, row.sChannel.data(), static_cast<int>(row.sChannel.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_bind_int(pInsert, 2, row.nPlaytime) == SQLITE_OK &&
        sqlite3_bind_int64(pInsert, 3, row.nModule) == SQLITE_OK &&
        sqlite3_bind_text(pInsert, 4, row.sKind.data(), static_cast<int>(row.sKind.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_bind_text(pInsert, 5, row.sTrigger.data(), static_cast<int>(row.sTrigger.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_bind_text(pInsert, 6, sDue.data(), static_cast<int>(sDue.size()), SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(pInsert, 7, sSent.data(), static_cast<int>(sSent.size()), SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int(pInsert, 8, row.bLiveData ? 1 : 0) == SQLITE_OK;
    if (!bBound) fail("bind");
    if (sqlite3_step(pInsert) != SQLITE_DONE) fail("write as-run rows");
  }
  transaction.Commit();
}

std::vector<cAsRunRecord> cSqliteAsRunDatabase::Recent(std::string_view sChannel, int32_t nLimit) {
  std::vector<cAsRunRecord> aRecords;
  if (nLimit <= 0) return aRecords;
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pRecent = m_recentRows.get();
  const cReset reset(pRecent);
  check(sqlite3_bind_text(pRecent, 1, sChannel.data(), static_cast<int>(sChannel.size()), SQLITE_STATIC), "bind");
  check(sqlite3_bind_int(pRecent, 2, nLimit), "bind");
  int nResult = SQLITE_OK;
  while ((nResult = sqlite3_step(pRecent)) == SQLITE_ROW) {
    aRecords.push_back(cAsRunRecord{sqlite3_column_int64(pRecent, 0), std::string(columnText(pRecent, 1)),
                                    sqlite3_column_int(pRecent, 2), sqlite3_column_int64(pRecent, 3),
                                    std::string(columnText(pRecent, 4)), std::string(columnText(pRecent, 5)),
                                    std::string(columnText(pRecent, 6)), std::string(columnText(pRecent, 7)),
                                    sqlite3_column_int(pRecent, 8) != 0});
  }
  if (nResult != SQLITE_DONE) fail("read as-run rows");
  std::reverse(aRecords.begin(), aRecords.end());
  return aRecords;
}

std::optional<int64_t> cSqliteAsRunDatabase::LastModule(std::string_view sChannel, int32_t nPlaytime,
                                                        tUtcTime dtSince) {
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pLast = m_lastModule.get();
  const cReset reset(pLast);
  const std::string sSince = utcTimeText(dtSince);
  check(sqlite3_bind_text(pLast, 1, sChannel.data(), static_cast<int>(sChannel.size()), SQLITE_STATIC), "bind");
  check(sqlite3_bind_int(pLast, 2, nPlaytime), "bind");
  check(sqlite3_bind_text(pLast, 3, sSince.data(), static_cast<int>(sSince.size()), SQLITE_STATIC), "bind");
  const int nResult = sqlite3_step(pLast);
  if (nResult == SQLITE_DONE) return std::nullopt;
  if (nResult != SQLITE_ROW) fail("read the last module");
  return sqlite3_column_int64(pLast, 0);
}

void cSqliteAsRunDatabase::SavePlay(const cChannelPlay& play) {
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pSave = m_savePlay.get();
  const cReset reset(pSave);
  const std::string sStarted = utcTimeText(play.dtStarted);
  const std::string sSaved = nowText();
  const auto bindText = [&](int nIndex, std::string_view sText) {
    check(sqlite3_bind_text(pSave, nIndex, sText.data(), static_cast<int>(sText.size()), SQLITE_STATIC), "bind");
  };
  bindText(1, play.sChannel);
  bindText(2, play.sDir);
  check(sqlite3_bind_int(pSave, 3, play.nPlaytime), "bind");
  bindText(4, playStateName(play.eState));
  check(sqlite3_bind_int(pSave, 5, play.bStartPaused ? 1 : 0), "bind");
  bindText(6, sStarted);
  bindText(7, sSaved);
  if (sqlite3_step(pSave) != SQLITE_DONE) fail("save the channel's play");
}

std::vector<cChannelPlay> cSqliteAsRunDatabase::LoadPlays() {
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pLoad = m_loadPlays.get();
  const cReset reset(pLoad);
  std::vector<cChannelPlay> aPlays;
  int nResult = SQLITE_OK;
  while ((nResult = sqlite3_step(pLoad)) == SQLITE_ROW) {
    aPlays.push_back(cChannelPlay{std::string(columnText(pLoad, 0)), std::string(columnText(pLoad, 1)),
                                  sqlite3_column_int(pLoad, 2),
                                  // A state this program does not know is taken for stopped.
                                  parsePlayState(columnText(pLoad, 3)).value_or(ePlayState::eStopped),
                                  sqlite3_column_int(pLoad, 4) != 0,
                                  parseUtcTimeText(columnText(pLoad, 5)).value_or(tUtcTime{})});
  }
  if (nResult != SQLITE_DONE) fail("read the channel plays");
  return aPlays;
}

}  // namespace Brenlow::Streamer::Tool
