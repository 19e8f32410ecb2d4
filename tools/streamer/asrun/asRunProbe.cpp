/*
 * Looks at an as-run database without changing it and reports the schema version it holds, or
 * none. The SQLite and PostgreSQL paths take the same steps: reach the database, ask whether the
 * asrun_schema table exists, read the version from it, and let checkVersion refuse one that is too
 * new. Connections, statements and results sit in unique_ptrs, so a throw at any step still
 * releases them.
 */
#include "tools/streamer/asrun/asRunProbe.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/asRunQueries.h"
#include "tools/streamer/asrun/asRunSchema.h"
#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// A server that does not answer is reported, not waited for as long as TCP would.
constexpr const char* kConnectTimeoutSeconds = "5";
// How long a read waits for a writer's lock, as the service's own writes do.
constexpr int kBusyTimeoutMs = 2000;

// Only a newer version is refused; an older one passes, since opening the database for real
// migrates it.
void checkVersion(const std::string& sDescription, int32_t nVersion) {
  if (nVersion > currentAsRunSchemaVersion())
    throw cAsRunDatabaseError(fmt::format("as-run database {} has schema version {}, newer than this program's {}",
                                          sDescription, nVersion, currentAsRunSchemaVersion()));
}

cAsRunProbe probeSqlite(const std::string& sFile) {
  cAsRunProbe probe{sFile, std::nullopt};
  const std::filesystem::path file(sFile);
  std::error_code error;
  // With the error_code overloads a failed lookup counts as false instead of throwing a
  // filesystem_error, so the caller gets a cAsRunDatabaseError from the checks below.
  if (!std::filesystem::exists(file, error)) {
    const std::filesystem::path folder = file.parent_path();
    if (!std::filesystem::is_directory(folder, error))
      throw cAsRunDatabaseError(fmt::format("as-run database {}: no such folder {}", sFile, folder.string()));
    // Creating a file takes both write and search permission on its folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      throw cAsRunDatabaseError(fmt::format("as-run database {}: cannot create it in {}: {}", sFile, folder.string(),
                                            std::strerror(errno)));
    return probe;
  }
  // The probe itself only reads, but the service will write, and the read-only open below would
  // not reveal a missing write permission.
  if (::access(file.c_str(), R_OK | W_OK) != 0)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", sFile, std::strerror(errno)));
  sqlite3* pRaw = nullptr;
  // Without the create flag, a file that vanished after the check above is an error rather than a
  // new empty database.
  const int nOpened = sqlite3_open_v2(sFile.c_str(), &pRaw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually hands out a handle even when opening fails. It carries the error text and must
  // still be closed, so it is owned before nOpened is tested.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> pDb(pRaw, &sqlite3_close_v2);
  if (nOpened != SQLITE_OK)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", sFile, pRaw ? sqlite3_errmsg(pRaw) : "out of memory"));
  sqlite3_busy_timeout(pDb.get(), kBusyTimeoutMs);
  // A file that is no database at all fails here, at the first read of its schema.
  sqlite3_stmt* pStatement = nullptr;
  const std::string sTables = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'asrun_schema'";
  if (sqlite3_prepare_v2(pDb.get(), sTables.c_str(), -1, &pStatement, nullptr) != SQLITE_OK)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", sFile, sqlite3_errmsg(pDb.get())));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> tables(pStatement, &sqlite3_finalize);
  if (sqlite3_step(tables.get()) != SQLITE_ROW)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", sFile, sqlite3_errmsg(pDb.get())));
  // The table has to be looked for first, because preparing kReadVersion without it would fail and
  // look like a broken database.
  if (sqlite3_column_int(tables.get(), 0) == 0) return probe;
  const std::string sRead(AsRunQueries::kReadVersion);
  if (sqlite3_prepare_v2(pDb.get(), sRead.c_str(), -1, &pStatement, nullptr) != SQLITE_OK)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", sFile, sqlite3_errmsg(pDb.get())));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> read(pStatement, &sqlite3_finalize);
  // A version table without a row counts as version 0, which differs from the empty optional for
  // no table at all.
  probe.nSchemaVersion = sqlite3_step(read.get()) == SQLITE_ROW ? sqlite3_column_int(read.get(), 0) : 0;
  checkVersion(sFile, *probe.nSchemaVersion);
  return probe;
}

// libpq's messages end in a line break and may span several lines: "a\nb\n" becomes "a b". Null
// gives an empty text.
std::string oneLine(const char* pMessage) {
  std::string sMessage = pMessage ? pMessage : "";
  while (!sMessage.empty() && (sMessage.back() == '\n' || sMessage.back() == ' ')) sMessage.pop_back();
  std::replace(sMessage.begin(), sMessage.end(), '\n', ' ');
  return sMessage;
}

cAsRunProbe probePostgres(const std::string& sUrl) {
  // The masked form is made first and used in the error texts below; sUrl itself goes only to the
  // connect call.
  cAsRunProbe probe{maskDatabaseUrl(sUrl), std::nullopt};
  // The URL is expanded as the dbname; a connect_timeout it names itself comes after and wins.
  const std::array<const char*, 3> apKeys{"connect_timeout", "dbname", nullptr};
  const std::array<const char*, 3> apValues{kConnectTimeoutSeconds, sUrl.c_str(), nullptr};
  const std::unique_ptr<PGconn, decltype(&PQfinish)> pConnection(PQconnectdbParams(apKeys.data(), apValues.data(), 1),
                                                                 &PQfinish);
  // A null pointer means libpq ran out of memory; other failures still return a connection object,
  // which holds the message.
  if (!pConnection || PQstatus(pConnection.get()) != CONNECTION_OK)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: cannot connect: {}", probe.sDescription,
                                          pConnection ? oneLine(PQerrorMessage(pConnection.get())) : "out of memory"));
  const std::unique_ptr<PGresult, decltype(&PQclear)> pTables(
      PQexec(pConnection.get(), "SELECT to_regclass('asrun_schema') IS NOT NULL"), &PQclear);
  // PQexec may return null, which PQresultStatus reports as a fatal error, so that case throws
  // here too.
  if (PQresultStatus(pTables.get()) != PGRES_TUPLES_OK || PQntuples(pTables.get()) != 1)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", probe.sDescription,
                                          oneLine(PQerrorMessage(pConnection.get()))));
  // Results arrive as text, a true boolean as "t". to_regclass gives NULL for an unknown table
  // instead of failing the query.
  if (std::string_view(PQgetvalue(pTables.get(), 0, 0)) != "t") return probe;
  const std::string sRead(AsRunQueries::kReadVersion);
  const std::unique_ptr<PGresult, decltype(&PQclear)> pVersion(PQexec(pConnection.get(), sRead.c_str()), &PQclear);
  if (PQresultStatus(pVersion.get()) != PGRES_TUPLES_OK)
    throw cAsRunDatabaseError(fmt::format("as-run database {}: {}", probe.sDescription,
                                          oneLine(PQerrorMessage(pConnection.get()))));
  // Stays 0 when the table has no row; text that does not parse as an integer also ends as 0.
  probe.nSchemaVersion = 0;
  if (PQntuples(pVersion.get()) > 0)
    probe.nSchemaVersion = parseInteger<int32_t>(PQgetvalue(pVersion.get(), 0, 0)).value_or(0);
  checkVersion(probe.sDescription, *probe.nSchemaVersion);
  return probe;
}

}  // namespace

// Uses the same test as openAsRunDatabase, so the probe looks at the kind of database a start
// would open.
cAsRunProbe probeAsRunDatabase(const std::string& sDatabase) {
  return isPostgresUrl(sDatabase) ? probePostgres(sDatabase) : probeSqlite(sDatabase);
}

}  // namespace Brenlow::Streamer::Tool
