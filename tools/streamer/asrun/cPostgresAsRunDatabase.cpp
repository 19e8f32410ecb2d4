/*
 * Keeps as-run rows, channel progress, plays, schedules and history in PostgreSQL over one libpq
 * connection, which a mutex shares between threads. Statements go through run, which replaces a
 * connection known to be broken, sends the statement and throws on an unexpected status. Reads and
 * changes that can be repeated run inside readLocked, which tries once more after a lost
 * connection. Batches that must go in whole use cTransaction instead, and a failure there goes to
 * the caller. Construction connects and brings the schema up to date before another method can be
 * called.
 */
#include "tools/streamer/asrun/cPostgresAsRunDatabase.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "tools/streamer/asrun/asRunQueries.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/asrun/clusterQueries.h"
#include "tools/streamer/asrun/scheduleQueries.h"
#include "tools/streamer/common/integerText.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Rows per INSERT: a batch of the writer goes in a few round trips, well under the 65535
// parameters a statement may have.
constexpr size_t kRowsPerInsert = 200;

// Taken by every process that creates or migrates the schema, so machines starting together
// do not race each other's CREATE TABLE.
constexpr std::string_view kMigrationLock = "SELECT pg_advisory_xact_lock(7201735502)";

// Text that is not a tNumber throws instead of passing for 0. The connection is still good then,
// so readLocked hands the error on without a second attempt.
template <typename tNumber>
tNumber number(const PGresult* pResult, int nRow, int nColumn) {
  const char* pText = PQgetvalue(pResult, nRow, nColumn);
  const std::string_view sText(pText, static_cast<size_t>(PQgetlength(pResult, nRow, nColumn)));
  const std::optional<tNumber> value = parseInteger<tNumber>(sText);
  if (!value) throw cAsRunDatabaseError(fmt::format("as-run database: not a number: \"{}\"", sText));
  return *value;
}

// Copies the value, because libpq's pointer is valid only as long as the result. A NULL comes out
// as an empty string.
std::string text(const PGresult* pResult, int nRow, int nColumn) {
  return std::string(PQgetvalue(pResult, nRow, nColumn), static_cast<size_t>(PQgetlength(pResult, nRow, nColumn)));
}

// Nothing for a NULL; text that does not parse as a time also gives nothing, so callers cannot
// tell the two apart.
std::optional<tUtcTime> timeOrNull(const PGresult* pResult, int nRow, int nColumn) {
  if (PQgetisnull(pResult, nRow, nColumn)) return std::nullopt;
  return parseUtcTimeText(text(pResult, nRow, nColumn));
}

// The text to bind for a time that may be missing: sOpen stands in for it, an empty string for an
// entry's times or a far bound for a read without an end.
std::string boundText(std::optional<tUtcTime> dtTime, std::string_view sOpen) {
  return dtTime ? utcTimeText(*dtTime) : std::string(sOpen);
}

// The columns of ScheduleQueries::kEntryColumns, in order.
cScheduleEntryRow entryRow(const PGresult* pResult, int nRow) {
  // Filled by position: the order of the columns must stay that of the members of
  // cScheduleEntryRow. Neighbouring text columns swapped in the query would still compile and read
  // without an error. A start time that does not parse becomes the default tUtcTime.
  return cScheduleEntryRow{text(pResult, nRow, 0),
                           text(pResult, nRow, 1),
                           timeOrNull(pResult, nRow, 2).value_or(tUtcTime{}),
                           text(pResult, nRow, 3),
                           text(pResult, nRow, 4),
                           number<int32_t>(pResult, nRow, 5),
                           number<int64_t>(pResult, nRow, 6),
                           text(pResult, nRow, 7),
                           text(pResult, nRow, 8),
                           timeOrNull(pResult, nRow, 9),
                           timeOrNull(pResult, nRow, 10)};
}

// Filled by position from nine columns; the last comes as a number, and anything but 0 is true.
cAsRunRecord asRunRecord(const PGresult* pResult, int nRow) {
  return cAsRunRecord{number<int64_t>(pResult, nRow, 0), text(pResult, nRow, 1), number<int32_t>(pResult, nRow, 2),
                      number<int64_t>(pResult, nRow, 3), text(pResult, nRow, 4), text(pResult, nRow, 5),
                      text(pResult, nRow, 6),            text(pResult, nRow, 7), number<int32_t>(pResult, nRow, 8) != 0};
}

// Positional as well, in the member order of cHistoryRow. A time that does not parse becomes the
// default tUtcTime, so one odd row does not fail the whole read.
cHistoryRow historyRow(const PGresult* pResult, int nRow) {
  return cHistoryRow{number<int64_t>(pResult, nRow, 0), text(pResult, nRow, 1),
                     parseUtcTimeText(text(pResult, nRow, 2)).value_or(tUtcTime{}),
                     text(pResult, nRow, 3), text(pResult, nRow, 4), text(pResult, nRow, 5), text(pResult, nRow, 6),
                     text(pResult, nRow, 7)};
}

// The INSERT of sInsert for nRows rows: "... VALUES ($1, ..., $8), ($9, ...)".
std::string insertStatement(std::string_view sInsert, int nParameters, size_t nRows) {
  // Keeps the text before " VALUES " and numbers the parameters on across the rows. With 8
  // parameters and 2 rows the groups are $1 to $8 and $9 to $16; the caller must append its values
  // row by row in the same order.
  std::string sSql(sInsert.substr(0, sInsert.find(" VALUES ")));
  sSql += " VALUES ";
  int nParameter = 1;
  for (size_t nRow = 0; nRow < nRows; ++nRow) {
    sSql += nRow == 0 ? "(" : ", (";
    for (int nColumn = 0; nColumn < nParameters; ++nColumn)
      sSql += fmt::format(fmt::runtime(nColumn == 0 ? "${}" : ", ${}"), nParameter++);
    sSql += ")";
  }
  return sSql;
}

}  // namespace

// BEGIN ... COMMIT; rolled back unless committed (nothing to roll back on a broken connection).
class cPostgresAsRunDatabase::cTransaction {
public:
  // Begins through run, so a connection found broken is made again before BEGIN and the
  // transaction starts on the new session. The caller holds the mutex for the object's whole life;
  // otherwise another thread's statements would land inside this transaction.
  explicit cTransaction(cPostgresAsRunDatabase& db) : m_db(db) { m_db.run("BEGIN", {}, PGRES_COMMAND_OK, "begin"); }
  ~cTransaction() {
    // After a failed statement PostgreSQL refuses further ones until the transaction ends, so
    // without this the next call on the connection would fail too. The outcome is ignored, because
    // this usually runs while an exception is already on its way and must not throw another.
    if (!m_bCommitted && PQstatus(m_db.m_pConnection.get()) == CONNECTION_OK)
      PQclear(PQexec(m_db.m_pConnection.get(), "ROLLBACK"));
  }
  cTransaction(const cTransaction&) = delete;
  cTransaction& operator=(const cTransaction&) = delete;
  void Commit() {
    m_db.run("COMMIT", {}, PGRES_COMMAND_OK, "commit");
    // Set only once COMMIT succeeded; when it throws, the destructor still rolls back if the
    // connection holds.
    m_bCommitted = true;
  }

private:
  cPostgresAsRunDatabase& m_db;
  bool m_bCommitted = false;
};

// Throws when the server cannot be reached or the schema cannot be used, so an object that exists
// has had a working connection and a current schema at least once.
cPostgresAsRunDatabase::cPostgresAsRunDatabase(std::string sUrl)
    : m_sUrl(std::move(sUrl)), m_sMaskedUrl(maskDatabaseUrl(m_sUrl)) {
  const std::lock_guard lock(m_mutex);
  connectLocked();
  migrateLocked();
}

// Uses the connection's own last error, so it must be called before another libpq call on that
// connection replaces the message. The URL appears only in its masked form.
void cPostgresAsRunDatabase::fail(std::string_view sWhat) const {
  throw cAsRunDatabaseError(
      fmt::format("as-run database {}: {}: {}", m_sMaskedUrl, sWhat, postgresMessage(PQerrorMessage(m_pConnection.get()))));
}

void cPostgresAsRunDatabase::connectLocked() {
  // libpq marks a connection as bad only when using it fails. The first statement after a cut
  // therefore still goes out on the old connection and fails; the call after it gets here and
  // connects afresh.
  if (m_pConnection && PQstatus(m_pConnection.get()) == CONNECTION_OK) return;
  // The URL's own settings win over these defaults: a stopped or unreachable server is a
  // failure within seconds, not a writer stuck in connect().
  // A writer frozen inside a transaction (SIGSTOP, a cut) must not hold its locks for long: in a
  // cluster they would keep the next owner from the channel's row.
  static constexpr std::array<const char*, 6> kKeys{"connect_timeout", "tcp_user_timeout", "application_name",
                                                    "options", "dbname", nullptr};
  // Paired with kKeys by position: 5 seconds to connect, 10000 ms for unacknowledged data, 1000 ms
  // idle inside a transaction. The URL goes in as dbname, which the final argument 1 below lets
  // libpq expand. For a repeated keyword the later value wins, so the URL must stay last to
  // override the defaults.
  const std::array<const char*, 6> aValues{"5", "10000", "streamer serve", "-c idle_in_transaction_session_timeout=1000",
                                           m_sUrl.c_str(), nullptr};
  m_pConnection.reset(PQconnectdbParams(kKeys.data(), aValues.data(), 1));
  // libpq returns null only when it cannot allocate the connection object; a refused connection
  // comes back as an object with a bad status, checked next.
  if (!m_pConnection) throw cAsRunDatabaseError(fmt::format("as-run database {}: out of memory", m_sMaskedUrl));
  if (PQstatus(m_pConnection.get()) != CONNECTION_OK) fail("connect");
  // Notices (such as "relation already exists, skipping") are not for standard error.
  PQsetNoticeProcessor(m_pConnection.get(), [](void*, const char*) {}, nullptr);
}

// The caller holds the mutex. eExpected is PGRES_TUPLES_OK for a statement that returns rows, even
// none, and PGRES_COMMAND_OK for one that returns no row set; the wrong one of the two turns a
// statement that succeeded into an exception.
cPostgresAsRunDatabase::tResult cPostgresAsRunDatabase::run(std::string_view sSql,
                                                            const std::vector<std::string>& aValues,
                                                            ExecStatusType eExpected, std::string_view sWhat) {
  connectLocked();
  tResult result = runWithValues(m_pConnection.get(), sSql, aValues);
  if (!result || PQresultStatus(result.get()) != eExpected) {
    // The message is taken while both the result and the connection are at hand, since a null
    // result has no message of its own.
    const std::string sMessage = postgresFailure(m_pConnection.get(), result.get());
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}: {}", m_sMaskedUrl, sWhat,
                                          sMessage));
  }
  return result;
}

// Runs read, and once more if the connection was lost, when run connects afresh. An error on a
// connection that still works is thrown on, as the same statement would fail again. Because the
// first attempt may have taken effect before the loss, read must be harmless to repeat, and it
// must not be part of an open transaction, which would be gone with the old session.
template <typename tRead>
auto cPostgresAsRunDatabase::readLocked(tRead read) {
  try {
    return read();
  } catch (const cAsRunDatabaseError&) {
    if (PQstatus(m_pConnection.get()) == CONNECTION_OK) throw;
  }
  return read();
}

// An empty version table counts as version 0, which migrateLocked takes as a new database.
int32_t cPostgresAsRunDatabase::readVersionLocked() {
  const tResult result = run(AsRunQueries::kReadVersion, {}, PGRES_TUPLES_OK, "read the schema version");
  return PQntuples(result.get()) == 0 ? 0 : number<int32_t>(result.get(), 0, 0);
}

void cPostgresAsRunDatabase::migrateLocked() {
  // Everything below is one transaction. PostgreSQL rolls back schema changes too, so a migration
  // that fails halfway leaves the old schema and the old version number together.
  cTransaction transaction(*this);
  run(kMigrationLock, {}, PGRES_TUPLES_OK, "lock the schema");
  run(AsRunQueries::kCreateVersionTable, {}, PGRES_COMMAND_OK, "create the schema version");
  // Read only after the advisory lock is held. A process that waited for another's migration then
  // sees the version that one committed and skips its steps; read earlier, the number could be out
  // of date. The lock goes with the end of the transaction.
  const int32_t nFound = readVersionLocked();
  if (nFound > currentAsRunSchemaVersion())
    throw cAsRunDatabaseError(fmt::format("as-run database {} has schema version {}, newer than this program's {}",
                                          m_sMaskedUrl, nFound, currentAsRunSchemaVersion()));
  for (const cSchemaMigration& migration : asRunMigrations(eSqlDialect::POSTGRES)) {
    // With version 2 found and 4 current, the steps of 3 and 4 run and those of 1 and 2 are passed
    // over.
    if (migration.nVersion <= nFound) continue;
    for (const std::string_view sStatement : migration.aStatements)
      run(sStatement, {}, PGRES_COMMAND_OK, "migrate the schema");
  }
  // The version table holds no row at version 0, so the number is inserted then and updated
  // otherwise. A schema already current is not written to.
  if (nFound < currentAsRunSchemaVersion())
    run(nFound == 0 ? AsRunQueries::kInsertVersion : AsRunQueries::kUpdateVersion,
        {std::to_string(currentAsRunSchemaVersion())}, PGRES_COMMAND_OK, "write the schema version");
  transaction.Commit();
}

int32_t cPostgresAsRunDatabase::SchemaVersion() {
  const std::lock_guard lock(m_mutex);
  return readLocked([&] { return readVersionLocked(); });
}

// Checks the batch against the channels' epochs, inserts the rows that pass, saves the progress
// they imply and commits it all together. A failure throws with nothing kept. There is no second
// attempt here: if the connection goes during COMMIT, the batch may already be stored, and a
// repeat could write its rows twice.
void cPostgresAsRunDatabase::Append(std::span<const cAsRunRow> aRows) {
  if (aRows.empty()) return;
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  // The fence: each cluster channel's epoch, read and locked once per batch.
  std::vector<std::pair<std::string, int64_t>> aEpochs;
  const auto fenced = [&](const cAsRunRow& row) {
    // An epoch of 0 or less marks a row written outside a cluster, which is never refused and
    // costs no query.
    if (row.fence.nEpoch <= 0) return false;
    auto it = std::find_if(aEpochs.begin(), aEpochs.end(), [&](const auto& entry) { return entry.first == row.sChannel; });
    if (it == aEpochs.end()) {
      const tResult result = run(ClusterQueries::kFenceEpoch, {row.sChannel, std::string(row.fence.sNode)},
                                 PGRES_TUPLES_OK, "read the channel's epoch");
      // No row found is kept as -1, which cannot equal a positive epoch, so the channel's rows are
      // refused. Likewise a row of epoch 4 is refused once the recorded epoch is 5.
      aEpochs.emplace_back(row.sChannel, PQntuples(result.get()) == 0 ? -1 : number<int64_t>(result.get(), 0, 0));
      // emplace_back may move the vector's storage, so the iterator is taken anew.
      it = std::prev(aEpochs.end());
    }
    return it->second != row.fence.nEpoch;
  };
  uint64_t nFenced = 0;
  // This pass fills aEpochs; the copy below asks fenced again and gets the same answers without
  // further queries.
  for (const cAsRunRow& row : aRows) nFenced += fenced(row) ? 1 : 0;
  // Only a batch with refused rows is copied.
  std::vector<cAsRunRow> aAccepted;
  if (nFenced > 0) {
    std::copy_if(aRows.begin(), aRows.end(), std::back_inserter(aAccepted), [&](const cAsRunRow& row) { return !fenced(row); });
    // The span now points into aAccepted, which is why that vector is declared outside the block:
    // it has to live until the progress is computed below.
    aRows = aAccepted;
  }
  // Rows outside a cluster keep node and epoch NULL; a cluster's name theirs.
  for (const bool bCluster : {false, true}) {
    std::vector<const cAsRunRow*> apModules;
    // Rows marked bProgressOnly are not inserted, but they stay in aRows and still count for the
    // progress further down.
    for (const cAsRunRow& row : aRows)
      if (!row.bProgressOnly && (row.fence.nEpoch > 0) == bCluster) apModules.push_back(&row);
    const std::string_view sInsert = bCluster ? ClusterQueries::kInsertRow : AsRunQueries::kInsertRow;
    const int nParameters = bCluster ? ClusterQueries::kInsertRowParameters : AsRunQueries::kInsertRowParameters;
    std::vector<std::string> aValues;
    for (size_t nFirst = 0; nFirst < apModules.size(); nFirst += kRowsPerInsert) {
      // 450 rows go as 200, 200 and 50. A clustered row has 10 values, so a full statement binds
      // 2000 parameters.
      const auto aChunk = std::span(apModules).subspan(nFirst, std::min(kRowsPerInsert, apModules.size() - nFirst));
      aValues.clear();
      for (const cAsRunRow* pRow : aChunk) {
        const cAsRunRow& row = *pRow;
        // The values follow the column order of the INSERT, and the two cluster values come last.
        // Their number per row, 8 or 10, must match nParameters, or the placeholders and values no
        // longer line up.
        aValues.push_back(row.sChannel);
        aValues.push_back(std::to_string(row.nPlaytime));
        aValues.push_back(std::to_string(row.nModule));
        aValues.emplace_back(row.sKind);
        aValues.emplace_back(row.sTrigger);
        aValues.push_back(utcTimeText(row.dtDue));
        aValues.push_back(utcTimeText(row.dtSent));
        aValues.push_back(row.bLiveData ? "1" : "0");
        if (bCluster) {
          aValues.emplace_back(row.fence.sNode);
          aValues.push_back(std::to_string(row.fence.nEpoch));
        }
      }
      run(insertStatement(sInsert, nParameters, aChunk.size()), aValues, PGRES_COMMAND_OK, "write as-run rows");
    }
  }
  // Works on the filtered span, so a refused row cannot move a channel's progress on behalf of a
  // node that has lost it.
  for (const cChannelProgress& progress : progressOfRows(aRows)) {
    const cAsRunProgress& counters = progress.counters;
    run(AsRunQueries::kSaveProgress,
        {progress.sChannel, std::to_string(progress.nPlaySeq), std::to_string(progress.nLastModule),
         progress.dtLastDue ? utcTimeText(*progress.dtLastDue) : std::string(), std::to_string(counters.nDataContinuity),
         std::to_string(counters.nPatContinuity), std::to_string(counters.nPmtContinuity),
         std::to_string(counters.nRtpSequence), std::to_string(counters.nRtpSsrc),
         std::to_string(counters.nRtpTimestampBase), utcTimeText(counters.dtRtpEpoch)},
        PGRES_COMMAND_OK, "keep the channel's progress");
  }
  transaction.Commit();
  // Counted after the commit, so a batch that fails and is handed over again does not count its
  // refused rows twice.
  m_nFencedRows.fetch_add(nFenced);
}

std::vector<cAsRunRecord> cPostgresAsRunDatabase::Recent(std::string_view sChannel, int32_t nLimit) {
  // A limit of 0 or less gives an empty list without a query.
  if (nLimit <= 0) return {};
  const std::lock_guard lock(m_mutex);
  return readLocked([&] {
    const tResult result = run(AsRunQueries::kRecentRows, {std::string(sChannel), std::to_string(nLimit)},
                               PGRES_TUPLES_OK, "read as-run rows");
    std::vector<cAsRunRecord> aRecords;
    const PGresult* pResult = result.get();
    // Walks the result from its last row to its first, so the records come out in the reverse of
    // the query's order.
    for (int nRow = PQntuples(pResult) - 1; nRow >= 0; --nRow) {
      aRecords.push_back(cAsRunRecord{number<int64_t>(pResult, nRow, 0), text(pResult, nRow, 1),
                                      number<int32_t>(pResult, nRow, 2), number<int64_t>(pResult, nRow, 3),
                                      text(pResult, nRow, 4), text(pResult, nRow, 5), text(pResult, nRow, 6),
                                      text(pResult, nRow, 7), number<int32_t>(pResult, nRow, 8) != 0});
    }
    return aRecords;
  });
}

// Nothing when the query finds no row for this channel, playtime and start, which callers must
// keep apart from a module number of 0.
std::optional<int64_t> cPostgresAsRunDatabase::LastModule(std::string_view sChannel, int32_t nPlaytime,
                                                          tUtcTime dtSince) {
  const std::lock_guard lock(m_mutex);
  return readLocked([&]() -> std::optional<int64_t> {
    const tResult result =
        run(AsRunQueries::kLastModulePostgres, {std::string(sChannel), std::to_string(nPlaytime), utcTimeText(dtSince)},
            PGRES_TUPLES_OK, "read the last module");
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return number<int64_t>(result.get(), 0, 0);
  });
}

void cPostgresAsRunDatabase::SavePlay(const cChannelPlay& play) {
  const std::lock_guard lock(m_mutex);
  // Taken once outside the lambda, so a second attempt stores the same time as the first.
  const std::string sSaved =
      utcTimeText(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
  // One statement, so trying it again on a fresh connection cannot keep it twice.
  readLocked([&] {
    run(AsRunQueries::kSavePlay,
        {play.sChannel, play.sDir, std::to_string(play.nPlaytime), std::string(playStateName(play.eState)),
         play.bStartPaused ? "1" : "0", utcTimeText(play.dtStarted), sSaved, std::to_string(play.nPlaySeq),
         std::to_string(play.nRestartModule), play.bLiveHide ? "1" : "0",
         play.dtLiveUntil ? utcTimeText(*play.dtLiveUntil) : std::string(), play.bLiveByCues ? "1" : "0"},
        PGRES_COMMAND_OK, "save the channel's play");
    return 0;
  });
}

// Nothing when no progress is stored for the channel. Columns are read by position, in the same
// order in which Append binds them for saving, so the two statements and both pieces of code have
// to change together.
std::optional<cChannelProgress> cPostgresAsRunDatabase::Progress(std::string_view sChannel) {
  const std::lock_guard lock(m_mutex);
  return readLocked([&]() -> std::optional<cChannelProgress> {
    const tResult result =
        run(AsRunQueries::kLoadProgress, {std::string(sChannel)}, PGRES_TUPLES_OK, "read the channel's progress");
    const PGresult* pResult = result.get();
    if (PQntuples(pResult) == 0) return std::nullopt;
    cChannelProgress progress;
    progress.sChannel = text(pResult, 0, 0);
    progress.nPlaySeq = number<int64_t>(pResult, 0, 1);
    progress.nLastModule = number<int64_t>(pResult, 0, 2);
    progress.dtLastDue = timeOrNull(pResult, 0, 3);
    // The play's number is stored once but held in two places, and the counters need it as well to
    // tell which play they belong to.
    progress.counters.nPlaySeq = progress.nPlaySeq;
    progress.counters.nDataContinuity = number<int32_t>(pResult, 0, 4);
    progress.counters.nPatContinuity = number<int32_t>(pResult, 0, 5);
    progress.counters.nPmtContinuity = number<int32_t>(pResult, 0, 6);
    progress.counters.nRtpSequence = number<int64_t>(pResult, 0, 7);
    progress.counters.nRtpSsrc = number<int64_t>(pResult, 0, 8);
    progress.counters.nRtpTimestampBase = number<int64_t>(pResult, 0, 9);
    progress.counters.dtRtpEpoch = timeOrNull(pResult, 0, 10).value_or(tUtcTime{});
    return progress;
  });
}

std::vector<cChannelPlay> cPostgresAsRunDatabase::LoadPlays() {
  const std::lock_guard lock(m_mutex);
  return readLocked([&] {
    const tResult result = run(AsRunQueries::kLoadPlays, {}, PGRES_TUPLES_OK, "read the channel plays");
    std::vector<cChannelPlay> aPlays;
    const PGresult* pResult = result.get();
    for (int nRow = 0; nRow < PQntuples(pResult); ++nRow) {
      // A state this program does not know is taken for stopped: nothing goes on air by a guess.
      aPlays.push_back(cChannelPlay{text(pResult, nRow, 0), text(pResult, nRow, 1), number<int32_t>(pResult, nRow, 2),
                                    parsePlayState(text(pResult, nRow, 3)).value_or(ePlayState::eStopped),
                                    number<int32_t>(pResult, nRow, 4) != 0,
                                    parseUtcTimeText(text(pResult, nRow, 5)).value_or(tUtcTime{}),
                                    number<int64_t>(pResult, nRow, 6), number<int64_t>(pResult, nRow, 7),
                                    number<int32_t>(pResult, nRow, 8) != 0, timeOrNull(pResult, nRow, 9),
                                    number<int32_t>(pResult, nRow, 10) != 0});
    }
    return aPlays;
  });
}

// ---- reads by time, schedules, history ----

template <typename tRow, typename tRead>
std::vector<tRow> cPostgresAsRunDatabase::readBetween(std::string_view sForward, std::string_view sBackward,
                                                     std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                     std::optional<tUtcTime> dtTo, int32_t nLimit, tRead read) {
  // A limit of 0 or a negative one becomes 1, and one above kMostRowsPerRead is cut to it, so a
  // caller may get fewer rows than it asked for.
  nLimit = std::clamp(nLimit, 1, kMostRowsPerRead);
  std::vector<std::string> aValues{std::string(sChannel)};
  // The two statements take different parameters: channel, start, end and limit for the forward
  // one, channel, end and limit for the backward one. Binding an empty start would shift the rest.
  if (dtFrom) aValues.push_back(utcTimeText(*dtFrom));
  // A missing end is bound as kAfterAnyTime, so neither statement needs a second form without an
  // upper bound.
  aValues.push_back(boundText(dtTo, ScheduleQueries::kAfterAnyTime));
  aValues.push_back(std::to_string(nLimit));
  const std::lock_guard lock(m_mutex);
  return readLocked([&] {
    const tResult result = run(dtFrom ? sForward : sBackward, aValues, PGRES_TUPLES_OK, "read by time");
    std::vector<tRow> aRows;
    for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow) aRows.push_back(read(result.get(), nRow));
    // Only the backward statement's rows are turned round; the forward ones keep the order they
    // came in.
    if (!dtFrom) std::reverse(aRows.begin(), aRows.end());
    return aRows;
  });
}

std::vector<cAsRunRecord> cPostgresAsRunDatabase::AsRunBetween(std::string_view sChannel,
                                                               std::optional<tUtcTime> dtFrom,
                                                               std::optional<tUtcTime> dtTo, int32_t nLimit) {
  return readBetween<cAsRunRecord>(ScheduleQueries::kAsRunForwardPostgres, ScheduleQueries::kAsRunBackwardPostgres,
                                   sChannel, dtFrom, dtTo, nLimit, asRunRecord);
}

std::vector<cHistoryRow> cPostgresAsRunDatabase::History(std::string_view sChannel, std::optional<tUtcTime> dtFrom,
                                                         std::optional<tUtcTime> dtTo, int32_t nLimit) {
  return readBetween<cHistoryRow>(ScheduleQueries::kHistoryForwardPostgres,
                                  ScheduleQueries::kHistoryBackwardPostgres, sChannel, dtFrom, dtTo, nLimit,
                                  historyRow);
}

// Deletes and inserts in one transaction, so another session sees the old schedule or the new one
// and never a gap. If one entry fails, its id is in the message and the old schedule stays. An
// empty aEntries only deletes.
void cPostgresAsRunDatabase::ReplaceSchedule(std::string_view sChannel, tUtcTime dtFrom,
                                             std::span<const cScheduleEntryRow> aEntries) {
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  run(ScheduleQueries::kDeleteFrom, {std::string(sChannel), utcTimeText(dtFrom)}, PGRES_COMMAND_OK,
      "replace the schedule");
  for (const cScheduleEntryRow& entry : aEntries) {
    run(ScheduleQueries::kInsertEntry,
        {std::string(sChannel), entry.sId, utcTimeText(entry.dtStart), entry.sStartMode, entry.sDir,
         std::to_string(entry.nPlaytime), std::to_string(entry.nModules), entry.sBreaks, entry.sState,
         boundText(entry.dtStarted, ""), boundText(entry.dtEnded, "")},
        PGRES_COMMAND_OK, "replace the schedule (entry " + entry.sId + ")");
  }
  transaction.Commit();
}

std::vector<cScheduleEntryRow> cPostgresAsRunDatabase::ListSchedule(std::string_view sChannel, tUtcTime dtFrom,
                                                                    tUtcTime dtTo) {
  const std::lock_guard lock(m_mutex);
  return readLocked([&] {
    const tResult result = run(ScheduleQueries::kListEntries,
                               {std::string(sChannel), utcTimeText(dtFrom), utcTimeText(dtTo)}, PGRES_TUPLES_OK,
                               "read the schedule");
    std::vector<cScheduleEntryRow> aEntries;
    for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow) aEntries.push_back(entryRow(result.get(), nRow));
    return aEntries;
  });
}

// Nothing when the channel has no entry of this id.
std::optional<cScheduleEntryRow> cPostgresAsRunDatabase::ScheduleEntry(std::string_view sChannel,
                                                                       std::string_view sId) {
  const std::lock_guard lock(m_mutex);
  return readLocked([&]() -> std::optional<cScheduleEntryRow> {
    const tResult result = run(ScheduleQueries::kEntryById, {std::string(sChannel), std::string(sId)},
                               PGRES_TUPLES_OK, "read a schedule entry");
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return entryRow(result.get(), 0);
  });
}

// Like ScheduleEntry, but found by time: nothing when the query finds no entry for dtBefore.
std::optional<cScheduleEntryRow> cPostgresAsRunDatabase::ScheduleEntryBefore(std::string_view sChannel,
                                                                             tUtcTime dtBefore) {
  const std::lock_guard lock(m_mutex);
  return readLocked([&]() -> std::optional<cScheduleEntryRow> {
    const tResult result = run(ScheduleQueries::kEntryBefore, {std::string(sChannel), utcTimeText(dtBefore)},
                               PGRES_TUPLES_OK, "read a schedule entry");
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return entryRow(result.get(), 0);
  });
}

eScheduleDelete cPostgresAsRunDatabase::DeleteScheduleEntry(std::string_view sChannel, std::string_view sId,
                                                            std::string_view sOnAirId) {
  // The entry on air is refused before the database is asked. An empty sOnAirId means nothing is
  // on air and must not match an empty sId.
  if (!sOnAirId.empty() && sId == sOnAirId) return eScheduleDelete::ON_AIR;
  const std::lock_guard lock(m_mutex);
  // Tried again on a fresh connection, a delete that went through before finds nothing to delete.
  return readLocked([&] {
    const tResult removed = run(ScheduleQueries::kDeletePlanned, {std::string(sChannel), std::string(sId)},
                                PGRES_COMMAND_OK, "delete a schedule entry");
    // PQcmdTuples gives the number of rows affected as text, so "0" means the delete matched
    // nothing. The second query then tells why: an entry that is still there is reported as
    // STARTED, a missing one as NOT_FOUND.
    if (std::string_view(PQcmdTuples(removed.get())) != "0") return eScheduleDelete::DELETED;
    const tResult found = run(ScheduleQueries::kEntryById, {std::string(sChannel), std::string(sId)},
                              PGRES_TUPLES_OK, "read a schedule entry");
    return PQntuples(found.get()) > 0 ? eScheduleDelete::STARTED : eScheduleDelete::NOT_FOUND;
  });
}

bool cPostgresAsRunDatabase::MarkScheduleEntry(std::string_view sChannel, std::string_view sId,
                                               std::string_view sState, tUtcTime dtAt) {
  // Checked first, because the choice below sends anything other than "started" to kMarkEnded; an
  // unknown state would otherwise be written as an ending.
  if (!isScheduleMark(sState))
    throw cAsRunDatabaseError("as-run database " + m_sMaskedUrl + ": no such entry state: " + std::string(sState));
  const std::lock_guard lock(m_mutex);
  return readLocked([&] {
    const tResult result =
        run(sState == "started" ? ScheduleQueries::kMarkStarted : ScheduleQueries::kMarkEnded,
            {std::string(sState), utcTimeText(dtAt), std::string(sChannel), std::string(sId)}, PGRES_COMMAND_OK,
            "mark a schedule entry");
    // False when the update matched no row.
    return std::string_view(PQcmdTuples(result.get())) != "0";
  });
}

// Inserts row by row inside one transaction. If the third of five rows fails, the first two are
// rolled back as well, so cHistoryWriter can hand over the same batch again without storing them
// twice. The id is not bound, since the database gives it.
void cPostgresAsRunDatabase::AppendHistory(std::span<const cHistoryRow> aRows) {
  if (aRows.empty()) return;
  const std::lock_guard lock(m_mutex);
  cTransaction transaction(*this);
  for (const cHistoryRow& row : aRows) {
    run(ScheduleQueries::kInsertHistory,
        {row.sChannel, utcTimeText(row.dtUtc), row.sWhat, row.sDetail, row.sSource, row.sToken, row.sEntry},
        PGRES_COMMAND_OK, "write the channel history");
  }
  transaction.Commit();
}

}  // namespace Brenlow::Streamer::Tool
