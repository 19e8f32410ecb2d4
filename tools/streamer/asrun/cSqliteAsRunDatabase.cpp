#include "tools/streamer/asrun/cSqliteAsRunDatabase.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/streamer/asrun/asRunQueries.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/asrun/scheduleQueries.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// How long a write waits for another process's lock before it counts as a failure.
constexpr int kBusyTimeoutMs = 2000;

// The view points into SQLite's own buffer and holds only until the next step, reset or finalize,
// so callers copy what they keep. NULL gives an empty view. The length is asked for after the
// text, since sqlite3_column_text may convert the value and change its size.
std::string_view columnText(sqlite3_stmt* pStatement, int nColumn) {
  const auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, nColumn));
  return pText ? std::string_view(pText, static_cast<size_t>(sqlite3_column_bytes(pStatement, nColumn)))
               : std::string_view{};
}

// Binds $1, $2, ... in turn; the texts must outlive the step.
class cBinder {
public:
  explicit cBinder(sqlite3_stmt* pStatement) : m_pStatement(pStatement) {}
  cBinder& Text(std::string_view sText) {
    // After a first failed bind the && skips the later ones, so one Ok at the end of the chain
    // answers for the whole of it. SQLITE_STATIC makes SQLite keep the pointer instead of a copy.
    m_bOk = m_bOk && sqlite3_bind_text(m_pStatement, m_nNext++, sText.data(), static_cast<int>(sText.size()),
                                       SQLITE_STATIC) == SQLITE_OK;
    return *this;
  }
  cBinder& Int(int64_t nValue) {
    m_bOk = m_bOk && sqlite3_bind_int64(m_pStatement, m_nNext++, nValue) == SQLITE_OK;
    return *this;
  }

  bool Ok() const noexcept { return m_bOk; }

private:
  sqlite3_stmt* m_pStatement;
  int m_nNext = 1;
  bool m_bOk = true;
};

// SQL NULL means no time; any other value is left to parseUtcTimeText.
std::optional<tUtcTime> columnTime(sqlite3_stmt* pStatement, int nColumn) {
  if (sqlite3_column_type(pStatement, nColumn) == SQLITE_NULL) return std::nullopt;
  return parseUtcTimeText(columnText(pStatement, nColumn));
}

// The columns of ScheduleQueries::kEntryColumns, in order.
cScheduleEntryRow entryRow(sqlite3_stmt* pStatement) {
  // The texts are copied, so the row stays good after the statement is stepped on or finalized. A
  // start that cannot be parsed becomes the default tUtcTime, while the times in columns 9 and 10
  // stay optional.
  return cScheduleEntryRow{std::string(columnText(pStatement, 0)), std::string(columnText(pStatement, 1)),
                           columnTime(pStatement, 2).value_or(tUtcTime{}), std::string(columnText(pStatement, 3)),
                           std::string(columnText(pStatement, 4)), sqlite3_column_int(pStatement, 5),
                           sqlite3_column_int64(pStatement, 6), std::string(columnText(pStatement, 7)),
                           std::string(columnText(pStatement, 8)), columnTime(pStatement, 9),
                           columnTime(pStatement, 10)};
}

// Reads the same nine columns as Recent does, so a change to their order has to reach both places.
cAsRunRecord asRunRecord(sqlite3_stmt* pStatement) {
  return cAsRunRecord{sqlite3_column_int64(pStatement, 0), std::string(columnText(pStatement, 1)),
                      sqlite3_column_int(pStatement, 2),   sqlite3_column_int64(pStatement, 3),
                      std::string(columnText(pStatement, 4)), std::string(columnText(pStatement, 5)),
                      std::string(columnText(pStatement, 6)), std::string(columnText(pStatement, 7)),
                      sqlite3_column_int(pStatement, 8) != 0};
}

// Column 0 is an integer that AppendHistory binds no value for; columns 1 to 7 match its seven
// parameters in kind and place.
cHistoryRow historyRow(sqlite3_stmt* pStatement) {
  return cHistoryRow{sqlite3_column_int64(pStatement, 0),   std::string(columnText(pStatement, 1)),
                     parseUtcTimeText(columnText(pStatement, 2)).value_or(tUtcTime{}),
                     std::string(columnText(pStatement, 3)), std::string(columnText(pStatement, 4)),
                     std::string(columnText(pStatement, 5)), std::string(columnText(pStatement, 6)),
                     std::string(columnText(pStatement, 7))};
}

// Gives text for an unset time too, so a statement can bind it like any other: readBetween passes
// a text that stands for an open end, ReplaceSchedule an empty one.
std::string boundText(std::optional<tUtcTime> dtTime, std::string_view sOpen) {
  return dtTime ? utcTimeText(*dtTime) : std::string(sOpen);
}

// The cast is needed because the system clock may count in a finer unit, and time points do not
// convert to a coarser one by themselves.
std::string nowText() {
  return utcTimeText(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
}

}  // namespace

// Resets a statement and drops its bindings however the step ended.
class cSqliteAsRunDatabase::cReset {
public:
  explicit cReset(sqlite3_stmt* pStatement) : m_pStatement(pStatement) {}
  ~cReset() {
    // sqlite3_reset repeats the error of a failed step, which the caller has checked already, so
    // its result is not looked at. Clearing the bindings drops the pointers that SQLITE_STATIC
    // left in the statement.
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
  // Methods that lock declare it after the lock, so the rollback in the destructor still runs
  // under m_mutex. When BEGIN itself fails, the constructor throws, no destructor runs and there
  // is nothing to roll back.
  explicit cTransaction(cSqliteAsRunDatabase& db) : m_db(db) { m_db.exec("BEGIN IMMEDIATE"); }
  ~cTransaction() {
    // Calls sqlite3_exec directly, because exec throws on failure and this destructor may run
    // while another error is on its way.
    if (!m_bCommitted) sqlite3_exec(m_db.m_pDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  cTransaction(const cTransaction&) = delete;
  cTransaction& operator=(const cTransaction&) = delete;
  void Commit() {
    // The flag is set only once COMMIT went through: when it fails, exec throws and the destructor
    // rolls back.
    m_db.exec("COMMIT");
    m_bCommitted = true;
  }

private:
  cSqliteAsRunDatabase& m_db;
  bool m_bCommitted = false;
};

cSqliteAsRunDatabase::cSqliteAsRunDatabase(std::string sFile) : m_sFile(std::move(sFile)) { open(); }

// Runs from the constructor and again from reopenIfReplacedLocked. The order matters: migrate
// comes before the prepared statements, since SQLite can compile them only against tables that
// exist.
void cSqliteAsRunDatabase::open() {
  sqlite3* pDb = nullptr;
  const int nOpened = sqlite3_open_v2(m_sFile.c_str(), &pDb,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  m_pDb.reset(pDb);  // closed also when the open failed
  check(nOpened, "open");
  // Results may carry extended codes from here on; the checks in this class compare only with OK,
  // ROW and DONE, which stay the same.
  sqlite3_extended_result_codes(m_pDb.get(), 1);
  sqlite3_busy_timeout(m_pDb.get(), kBusyTimeoutMs);

  {
    // The switch to WAL needs the file to itself and does not wait for the busy handler: machines
    // or processes opening a new file at once would see it fail. Retry within the busy timeout.
    const tStatement journal = prepare("PRAGMA journal_mode=WAL");
    // With 2000 ms in all and a pause of 5 ms after each try, this comes to about 400 tries at
    // most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      // The answer itself is compared, because SQLite reports the mode still in force when it
      // could not switch.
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
  m_saveProgress = prepare(AsRunQueries::kSaveProgress);
  m_loadProgress = prepare(AsRunQueries::kLoadProgress);
  struct stat status {};
  // Device and inode tell this file from another one put under the same name. When stat fails the
  // identity stays unset, and reopenIfReplacedLocked then makes no comparison.
  if (::stat(m_sFile.c_str(), &status) == 0) m_fileIdentity = std::pair(status.st_dev, status.st_ino);
  m_nOpenings.fetch_add(1);
}

// Called with m_mutex held. The file counts as replaced when stat fails or gives another device or
// inode; changed contents do not count. Even when the reopening succeeds the call ends in a throw,
// so the caller learns that its data was not written, and the next call finds the identity of the
// new file.
void cSqliteAsRunDatabase::reopenIfReplacedLocked() {
  if (!m_fileIdentity) return;
  struct stat status {};
  if (::stat(m_sFile.c_str(), &status) == 0 && std::pair(status.st_dev, status.st_ino) == *m_fileIdentity) return;
  // Closed first: the connection's last checkpoint goes to the old file and takes its WAL along,
  // which must not be replayed into the new one.
  for (tStatement* pStatement :
       {&m_insertRow, &m_recentRows, &m_lastModule, &m_savePlay, &m_loadPlays, &m_saveProgress, &m_loadProgress})
    pStatement->reset();
  // The statements had to go first: SQLite does not fully close a connection that still has
  // unfinalized ones.
  m_pDb.reset();
  m_fileIdentity.reset();
  open();
  throw cAsRunDatabaseError(fmt::format("as-run database {}: the file was deleted or replaced while in use; it is "
                                        "made anew, and what went to the old file since is kept only there",
                                        m_sFile));
}

// Has to come before any other SQLite call on the connection, since sqlite3_errmsg describes the
// latest one. sqlite3_open_v2 leaves no handle only when it could not get memory for one, hence
// the fixed text.
void cSqliteAsRunDatabase::fail(std::string_view sWhat) const {
  throw cAsRunDatabaseError(fmt::format("as-run database {}: {}: {}", m_sFile, sWhat,
                                        m_pDb ? sqlite3_errmsg(m_pDb.get()) : "out of memory"));
}

// For calls that answer SQLITE_OK. A step ends in ROW or DONE, so its result is compared where it
// is made.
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
  // Owned before the check below, so a throw there still finalizes it.
  tStatement statement(pStatement);
  // The shared statements number their parameters by name; SQLite must see the same numbers.
  for (int i = 1; i <= sqlite3_bind_parameter_count(pStatement); ++i) {
    // SQLite numbers such names by their first appearance, not by their digits. In a text that
    // names $2 before $1, index 1 would belong to $2, and values bound by position would be
    // swapped. Such a text is refused here, and so is a parameter without a name.
    const char* pName = sqlite3_bind_parameter_name(pStatement, i);
    if (!pName || fmt::format("${}", i) != pName)
      throw cAsRunDatabaseError(fmt::format("as-run database {}: parameter {} out of order in: {}", m_sFile, i, sSql));
  }
  return statement;
}

// The version table must exist already, which is why migrate creates it first. A table without a
// row reads as version 0.
int32_t cSqliteAsRunDatabase::readVersionLocked() {
  const tStatement read = prepare(AsRunQueries::kReadVersion);
  const int nResult = sqlite3_step(read.get());
  if (nResult == SQLITE_DONE) return 0;
  if (nResult != SQLITE_ROW) fail("read the schema version");
  return sqlite3_column_int(read.get(), 0);
}

// The tables and the version number change in one transaction, so a failure leaves both as they
// were. Another process that opens the same file meanwhile waits at BEGIN IMMEDIATE, up to the
// busy timeout, and then reads the version already raised.
void cSqliteAsRunDatabase::migrate() {
  cTransaction transaction(*this);
  exec(AsRunQueries::kCreateVersionTable);
  // Not SchemaVersion, which would lock m_mutex a second time when the file is being reopened.
  const int32_t nFound = readVersionLocked();
  if (nFound > currentAsRunSchemaVersion())
    throw cAsRunDatabaseError(fmt::format("as-run database {} has schema version {}, newer than this program's {}",
                                          m_sFile, nFound, currentAsRunSchemaVersion()));
  for (const cSchemaMigration& migration : asRunMigrations(eSqlDialect::SQLITE)) {
    // For example, with version 2 found and 4 current, migrations 1 and 2 are skipped, and 3 and 4
    // run in the order of the list.
    if (migration.nVersion <= nFound) continue;
    for (const std::string_view sStatement : migration.aStatements) exec(sStatement);
  }
  if (nFound < currentAsRunSchemaVersion()) {
    // Version 0 means that there is no row to update yet, so the first write is an insert.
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

// The rows and the progress drawn from them are committed together, so a restart does not find one
// without the other. Any failure throws and keeps neither.
void cSqliteAsRunDatabase::Append(std::span<const cAsRunRow> aRows) {
  if (aRows.empty()) return;
  const std::lock_guard lock(m_mutex);
  // Before the transaction, because a replaced file closes the very connection the transaction
  // would run on.
  reopenIfReplacedLocked();
  cTransaction transaction(*this);
  sqlite3_stmt* const pInsert = m_insertRow.get();
  for (const cAsRunRow& row : aRows) {
    // Such a row is left out of the as-run table but still counts for the progress, since
    // progressOfRows below gets the whole batch.
    if (row.bProgressOnly) continue;
    // Made anew for each row: SQLite refuses new bindings on a statement that was stepped and not
    // reset.
    const cReset reset(pInsert);
    // Named locals, because the bindings only point at the text and a temporary would be gone by
    // the time of the step.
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
  sqlite3_stmt* const pProgress = m_saveProgress.get();
  for (const cChannelProgress& progress : progressOfRows(aRows)) {
    const cReset reset(pProgress);
    // A missing due time is stored as an empty text, not as NULL.
    const std::string sDue = progress.dtLastDue ? utcTimeText(*progress.dtLastDue) : std::string();
    const std::string sEpoch = utcTimeText(progress.counters.dtRtpEpoch);
    cBinder bind(pProgress);
    bind.Text(progress.sChannel)
        .Int(progress.nPlaySeq)
        .Int(progress.nLastModule)
        .Text(sDue)
        .Int(progress.counters.nDataContinuity)
        .Int(progress.counters.nPatContinuity)
        .Int(progress.counters.nPmtContinuity)
        .Int(progress.counters.nRtpSequence)
        .Int(progress.counters.nRtpSsrc)
        .Int(progress.counters.nRtpTimestampBase)
        .Text(sEpoch);
    if (!bind.Ok()) fail("bind");
    if (sqlite3_step(pProgress) != SQLITE_DONE) fail("keep the channel's progress");
  }
  transaction.Commit();
}

std::vector<cAsRunRecord> cSqliteAsRunDatabase::Recent(std::string_view sChannel, int32_t nLimit) {
  std::vector<cAsRunRecord> aRecords;
  // Keeps negative numbers from the query, as SQLite takes a negative LIMIT for no limit at all.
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
  // The limit has picked the rows in the query's order; the caller gets them the other way round.
  std::reverse(aRecords.begin(), aRecords.end());
  return aRecords;
}

// Gives nullopt when the query finds no row. The time is bound in the text form in which Append
// stores times, so the database compares like with like.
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

// One statement commits by itself, so there is no cTransaction here. When it returns without a
// throw, the play is stored.
void cSqliteAsRunDatabase::SavePlay(const cChannelPlay& play) {
  const std::lock_guard lock(m_mutex);
  reopenIfReplacedLocked();
  sqlite3_stmt* const pSave = m_savePlay.get();
  const cReset reset(pSave);
  const std::string sStarted = utcTimeText(play.dtStarted);
  const std::string sSaved = nowText();
  // Binds the pointer only, so what is passed in has to live until the step; sLiveUntil is a local
  // for that reason.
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
  check(sqlite3_bind_int64(pSave, 8, play.nPlaySeq), "bind");
  check(sqlite3_bind_int64(pSave, 9, play.nRestartModule), "bind");
  check(sqlite3_bind_int(pSave, 10, play.bLiveHide ? 1 : 0), "bind");
  const std::string sLiveUntil = play.dtLiveUntil ? utcTimeText(*play.dtLiveUntil) : std::string();
  bindText(11, sLiveUntil);
  check(sqlite3_bind_int(pSave, 12, play.bLiveByCues ? 1 : 0), "bind");
  if (sqlite3_step(pSave) != SQLITE_DONE) fail("save the channel's play");
}

// Gives nullopt for a channel without a stored row. The play number has one column and is copied
// into the counters as well.
std::optional<cChannelProgress> cSqliteAsRunDatabase::Progress(std::string_view sChannel) {
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pLoad = m_loadProgress.get();
  const cReset reset(pLoad);
  check(sqlite3_bind_text(pLoad, 1, sChannel.data(), static_cast<int>(sChannel.size()), SQLITE_STATIC), "bind");
  const int nResult = sqlite3_step(pLoad);
  if (nResult == SQLITE_DONE) return std::nullopt;
  if (nResult != SQLITE_ROW) fail("read the channel's progress");
  cChannelProgress progress;
  progress.sChannel = std::string(columnText(pLoad, 0));
  progress.nPlaySeq = sqlite3_column_int64(pLoad, 1);
  progress.nLastModule = sqlite3_column_int64(pLoad, 2);
  progress.dtLastDue = columnTime(pLoad, 3);
  progress.counters.nPlaySeq = progress.nPlaySeq;
  progress.counters.nDataContinuity = sqlite3_column_int(pLoad, 4);
  progress.counters.nPatContinuity = sqlite3_column_int(pLoad, 5);
  progress.counters.nPmtContinuity = sqlite3_column_int(pLoad, 6);
  progress.counters.nRtpSequence = sqlite3_column_int64(pLoad, 7);
  // Read as 64 bits, because an RTP SSRC or timestamp is an unsigned 32-bit number:
  // sqlite3_column_int would turn 4294967295 into -1.
  progress.counters.nRtpSsrc = sqlite3_column_int64(pLoad, 8);
  progress.counters.nRtpTimestampBase = sqlite3_column_int64(pLoad, 9);
  progress.counters.dtRtpEpoch = columnTime(pLoad, 10).value_or(tUtcTime{});
  return progress;
}

std::vector<cChannelPlay> cSqliteAsRunDatabase::LoadPlays() {
  const std::lock_guard lock(m_mutex);
  sqlite3_stmt* const pLoad = m_loadPlays.get();
  const cReset reset(pLoad);
  std::vector<cChannelPlay> aPlays;
  int nResult = SQLITE_OK;
  while ((nResult = sqlite3_step(pLoad)) == SQLITE_ROW) {
    // The fields are filled by position, so the columns of the query and the members of
    // cChannelPlay have to keep the same order. A start time that cannot be parsed becomes the
    // default tUtcTime instead of failing the whole read.
    aPlays.push_back(cChannelPlay{std::string(columnText(pLoad, 0)), std::string(columnText(pLoad, 1)),
                                  sqlite3_column_int(pLoad, 2),
                                  // A state this program does not know is taken for stopped.
                                  parsePlayState(columnText(pLoad, 3)).value_or(ePlayState::eStopped),
                                  sqlite3_column_int(pLoad, 4) != 0,
                                  parseUtcTimeText(columnText(pLoad, 5)).value_or(tUtcTime{}),
                                  sqlite3_column_int64(pLoad, 6), sqlite3_column_int64(pLoad, 7),
                                  sqlite3_column_int(pLoad, 8) != 0, columnTime(pLoad, 9),
                                  sqlite3_column_int(pLoad, 10) != 0});
  }
  if (nResult != SQLITE_DONE) fail("read the channel plays");
  return aPlays;
}

// ---- reads by time, schedules, history ----

template <typename tRow, typename tRead>
std::vector<tRow> cSqliteAsRunDatabase::readBetween(std::string_view sForward, std::string_view sBackward,
                                                   std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                   std::optional<tUtcTime> dtTo, int32_t nLimit, tRead read) {
  // Limits of 0 and below become 1, unlike in Recent, where they give an empty list; larger ones
  // are cut to kMostRowsPerRead.
  nLimit = std::clamp(nLimit, 1, kMostRowsPerRead);
  const std::string sFrom = boundText(dtFrom, ScheduleQueries::kBeforeAnyTime);
  const std::string sTo = boundText(dtTo, ScheduleQueries::kAfterAnyTime);
  const std::lock_guard lock(m_mutex);
  // Without a start the backward statement picks the rows, and they are turned round at the end,
  // so that both ways give the caller the same order.
  const tStatement statement = prepare(dtFrom ? sForward : sBackward);
  cBinder bind(statement.get());
  // With a start, $1 to $4 are channel, from, to and limit; without one, $1 to $3 are channel, to
  // and limit. Binding the start in both cases would shift the values after it by one.
  bind.Text(sChannel);
  if (dtFrom) bind.Text(sFrom);
  bind.Text(sTo).Int(nLimit);
  if (!bind.Ok()) fail("bind");
  std::vector<tRow> aRows;
  int nResult = SQLITE_OK;
  while ((nResult = sqlite3_step(statement.get())) == SQLITE_ROW) aRows.push_back(read(statement.get()));
  if (nResult != SQLITE_DONE) fail("read by time");
  if (!dtFrom) std::reverse(aRows.begin(), aRows.end());
  return aRows;
}

std::vector<cAsRunRecord> cSqliteAsRunDatabase::AsRunBetween(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                             std::optional<tUtcTime> dtTo, int32_t nLimit) {
  return readBetween<cAsRunRecord>(ScheduleQueries::kAsRunForwardSqlite, ScheduleQueries::kAsRunBackwardSqlite,
                                   sChannel, dtFrom, dtTo, nLimit, asRunRecord);
}

std::vector<cHistoryRow> cSqliteAsRunDatabase::History(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                       std::optional<tUtcTime> dtTo, int32_t nLimit) {
  return readBetween<cHistoryRow>(ScheduleQueries::kHistoryForwardSqlite, ScheduleQueries::kHistoryBackwardSqlite,
                                  sChannel, dtFrom, dtTo, nLimit, historyRow);
}

// Removes the channel's entries by dtFrom and puts the new ones in within one transaction, so
// other connections see the old schedule or the new one, not a mixture. An empty aEntries only
// removes. An entry that the database refuses throws, and the rollback brings the removed ones
// back.
void cSqliteAsRunDatabase::ReplaceSchedule(std::string_view sChannel, tUtcTime dtFrom,
                                           std::span<const cScheduleEntryRow> aEntries) {
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  {
    const tStatement remove = prepare(ScheduleQueries::kDeleteFrom);
    const std::string sFrom = utcTimeText(dtFrom);
    // The binder is a temporary, but what it bound stays with the statement.
    if (!cBinder(remove.get()).Text(sChannel).Text(sFrom).Ok()) fail("bind");
    if (sqlite3_step(remove.get()) != SQLITE_DONE) fail("replace the schedule");
  }
  const tStatement insert = prepare(ScheduleQueries::kInsertEntry);
  for (const cScheduleEntryRow& entry : aEntries) {
    const cReset reset(insert.get());
    const std::string sStart = utcTimeText(entry.dtStart);
    const std::string sStarted = boundText(entry.dtStarted, "");
    const std::string sEnded = boundText(entry.dtEnded, "");
    // The channel comes from sChannel for each entry; entry.sChannel is not read.
    const bool bBound = cBinder(insert.get())
                            .Text(sChannel)
                            .Text(entry.sId)
                            .Text(sStart)
                            .Text(entry.sStartMode)
                            .Text(entry.sDir)
                            .Int(entry.nPlaytime)
                            .Int(entry.nModules)
                            .Text(entry.sBreaks)
                            .Text(entry.sState)
                            .Text(sStarted)
                            .Text(sEnded)
                            .Ok();
    if (!bBound) fail("bind");
    // The id in the message shows which entry of the batch was refused.
    if (sqlite3_step(insert.get()) != SQLITE_DONE) fail("replace the schedule (entry " + entry.sId + ")");
  }
  transaction.Commit();
}

// Both ends are bound in the text form in which ReplaceSchedule stores the start. The rows keep
// the order of the query, and no match gives an empty list.
std::vector<cScheduleEntryRow> cSqliteAsRunDatabase::ListSchedule(std::string_view sChannel, tUtcTime dtFrom,
                                                                  tUtcTime dtTo) {
  const std::lock_guard lock(m_mutex);
  const tStatement list = prepare(ScheduleQueries::kListEntries);
  const std::string sFrom = utcTimeText(dtFrom);
  const std::string sTo = utcTimeText(dtTo);
  if (!cBinder(list.get()).Text(sChannel).Text(sFrom).Text(sTo).Ok()) fail("bind");
  std::vector<cScheduleEntryRow> aEntries;
  int nResult = SQLITE_OK;
  while ((nResult = sqlite3_step(list.get())) == SQLITE_ROW) aEntries.push_back(entryRow(list.get()));
  if (nResult != SQLITE_DONE) fail("read the schedule");
  return aEntries;
}

std::optional<cScheduleEntryRow> cSqliteAsRunDatabase::ScheduleEntry(std::string_view sChannel, std::string_view sId) {
  const std::lock_guard lock(m_mutex);
  const tStatement find = prepare(ScheduleQueries::kEntryById);
  if (!cBinder(find.get()).Text(sChannel).Text(sId).Ok()) fail("bind");
  const int nResult = sqlite3_step(find.get());
  // DONE at the first step means that there is no such entry, which is an answer and not a
  // failure.
  if (nResult == SQLITE_DONE) return std::nullopt;
  if (nResult != SQLITE_ROW) fail("read a schedule entry");
  // The row is copied out while the statement still stands on it; find is finalized on return.
  return entryRow(find.get());
}

// Only the first row is read, so the query has to put the wanted entry first.
std::optional<cScheduleEntryRow> cSqliteAsRunDatabase::ScheduleEntryBefore(std::string_view sChannel,
                                                                           tUtcTime dtBefore) {
  const std::lock_guard lock(m_mutex);
  const tStatement find = prepare(ScheduleQueries::kEntryBefore);
  const std::string sBefore = utcTimeText(dtBefore);
  if (!cBinder(find.get()).Text(sChannel).Text(sBefore).Ok()) fail("bind");
  const int nResult = sqlite3_step(find.get());
  if (nResult == SQLITE_DONE) return std::nullopt;
  if (nResult != SQLITE_ROW) fail("read a schedule entry");
  return entryRow(find.get());
}

// Tries the delete first and looks the entry up only when nothing was removed, to tell the reason.
// The transaction holds the write lock throughout, so another process cannot change the entry
// between the two.
eScheduleDelete cSqliteAsRunDatabase::DeleteScheduleEntry(std::string_view sChannel, std::string_view sId,
                                                          std::string_view sOnAirId) {
  // Answered without asking the database. With an empty sOnAirId no entry is held back here.
  if (!sOnAirId.empty() && sId == sOnAirId) return eScheduleDelete::ON_AIR;
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  {
    const tStatement remove = prepare(ScheduleQueries::kDeletePlanned);
    if (!cBinder(remove.get()).Text(sChannel).Text(sId).Ok()) fail("bind");
    if (sqlite3_step(remove.get()) != SQLITE_DONE) fail("delete a schedule entry");
  }
  // Counts the rows of the latest finished change on this connection, so it is read before
  // anything else is written.
  if (sqlite3_changes(m_pDb.get()) > 0) {
    transaction.Commit();
    return eScheduleDelete::DELETED;
  }
  const tStatement find = prepare(ScheduleQueries::kEntryById);
  if (!cBinder(find.get()).Text(sChannel).Text(sId).Ok()) fail("bind");
  const int nResult = sqlite3_step(find.get());
  if (nResult != SQLITE_DONE && nResult != SQLITE_ROW) fail("read a schedule entry");
  // STARTED stands for any entry that exists but was not removed by kDeletePlanned. Without Commit
  // the transaction is rolled back, which loses nothing, as no row was changed; find is declared
  // later and is therefore finalized first.
  return nResult == SQLITE_ROW ? eScheduleDelete::STARTED : eScheduleDelete::NOT_FOUND;
}

bool cSqliteAsRunDatabase::MarkScheduleEntry(std::string_view sChannel, std::string_view sId, std::string_view sState,
                                             tUtcTime dtAt) {
  // Refuses other states, "planned" among them, before the lock is taken.
  if (!isScheduleMark(sState))
    throw cAsRunDatabaseError("as-run database " + m_sFile + ": no such entry state: " + std::string(sState));
  const std::lock_guard lock(m_mutex);
  // "ended" and "skipped" share a statement and differ only in the state bound to it.
  const tStatement mark =
      prepare(sState == "started" ? ScheduleQueries::kMarkStarted : ScheduleQueries::kMarkEnded);
  const std::string sAt = utcTimeText(dtAt);
  // State and time come first here and then channel and id, unlike in the other schedule
  // statements, which begin with the channel.
  if (!cBinder(mark.get()).Text(sState).Text(sAt).Text(sChannel).Text(sId).Ok()) fail("bind");
  if (sqlite3_step(mark.get()) != SQLITE_DONE) fail("mark a schedule entry");
  // False when no row matched: cScheduleMarkWriter then drops the mark, while a throw makes it try
  // again later.
  return sqlite3_changes(m_pDb.get()) > 0;
}

// Writes the batch whole or not at all; an empty one returns before the lock and the transaction.
void cSqliteAsRunDatabase::AppendHistory(std::span<const cHistoryRow> aRows) {
  if (aRows.empty()) return;
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  // Prepared once for the batch; cReset makes it ready again after each row.
  const tStatement insert = prepare(ScheduleQueries::kInsertHistory);
  for (const cHistoryRow& row : aRows) {
    const cReset reset(insert.get());
    const std::string sUtc = utcTimeText(row.dtUtc);
    const bool bBound = cBinder(insert.get())
                            .Text(row.sChannel)
                            .Text(sUtc)
                            .Text(row.sWhat)
                            .Text(row.sDetail)
                            .Text(row.sSource)
                            .Text(row.sToken)
                            .Text(row.sEntry)
                            .Ok();
    if (!bBound) fail("bind");
    if (sqlite3_step(insert.get()) != SQLITE_DONE) fail("write the channel history");
  }
  transaction.Commit();
}

}  // namespace Brenlow::Streamer::Tool
