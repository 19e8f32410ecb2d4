/*
 * Keeps one node's membership and its channel leases in a PostgreSQL database over a single libpq
 * connection. The public calls pass their SQL and text parameters to run, which reconnects when
 * needed and turns a failure into cAsRunDatabaseError; the small readers at the top then convert
 * the result's text cells. BeginCheckIn leaves a transaction open across calls, and Join commits
 * it, so whatever is read or recorded between the two belongs to the same transaction.
 */
#include "tools/streamer/asrun/cClusterStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tools/streamer/asrun/clusterQueries.h"
#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

namespace {

namespace Q = ClusterQueries;

// Copies the cell, because libpq's pointer dies with the PGresult.
std::string text(const PGresult* pResult, int nRow, int nColumn) {
  return std::string(PQgetvalue(pResult, nRow, nColumn), static_cast<size_t>(PQgetlength(pResult, nRow, nColumn)));
}

// PQgetvalue gives an empty string for a null cell, so null has to be asked for separately to stay
// distinct from empty text.
std::optional<std::string> textOrNull(const PGresult* pResult, int nRow, int nColumn) {
  if (PQgetisnull(pResult, nRow, nColumn)) return std::nullopt;
  return text(pResult, nRow, nColumn);
}

int64_t number(const PGresult* pResult, int nRow, int nColumn) {
  const std::string sText = text(pResult, nRow, nColumn);
  const std::optional<int64_t> nValue = parseInteger<int64_t>(sText);
  if (!nValue) throw cAsRunDatabaseError(fmt::format("cluster database: not a number: \"{}\"", sText));
  return *nValue;
}

// PostgreSQL sends a boolean as "t" or "f" in text format; null counts as false.
bool truth(const PGresult* pResult, int nRow, int nColumn) {
  return !PQgetisnull(pResult, nRow, nColumn) && text(pResult, nRow, nColumn) == "t";
}

}  // namespace

// The masked URL is made from the member m_sUrl, the parameter having been moved from, so m_sUrl
// must be declared before it. A failed first connect throws out of the constructor.
cClusterStore::cClusterStore(std::string sUrl, std::string sNode, std::chrono::milliseconds lease)
    : m_sUrl(std::move(sUrl)), m_sMaskedUrl(maskDatabaseUrl(m_sUrl)), m_sNode(std::move(sNode)),
      m_sLeaseMs(std::to_string(lease.count())), m_lease(lease) {
  connect();
}

cClusterStore::~cClusterStore() = default;

// PQstatus reports what libpq last noticed and sends nothing, so a link that died silently still
// counts as connected until a statement fails on it.
bool cClusterStore::get_Connected() const noexcept {
  return m_pConnection && PQstatus(m_pConnection.get()) == CONNECTION_OK;
}

void cClusterStore::connect() {
  // A lease of 9000 ms gives 4 seconds to connect and a first keepalive probe after 3 idle
  // seconds. The floor of 1 matters for short leases: libpq takes a connect timeout of 0 as no
  // limit, and an idle time of 0 as the system default.
  if (get_Connected()) return;
  // A server that does not answer (a cut, a frozen machine) fails a call within the lease, not
  // within the kernel's minutes: the node must know it can no longer renew while it still holds.
  const std::string sConnectSeconds = std::to_string(std::max<int64_t>(1, m_lease.count() / 2000));
  static constexpr std::array<const char*, 9> kKeys{"connect_timeout", "tcp_user_timeout", "keepalives_idle",
                                                    "keepalives_interval", "keepalives_count", "application_name",
                                                    "dbname", nullptr, nullptr};
  const std::string sIdle = std::to_string(std::max<int64_t>(1, m_lease.count() / 3000));
  // Values pair with kKeys by position, and the first null key ends the list. The final argument 1
  // lets dbname hold a whole URL; as libpq keeps the last value of a repeated keyword, settings
  // inside the URL override the ones placed before it.
  const std::array<const char*, 9> aValues{sConnectSeconds.c_str(), m_sLeaseMs.c_str(), sIdle.c_str(), "1", "2",
                                           "streamer serve cluster", m_sUrl.c_str(), nullptr, nullptr};
  m_pConnection.reset(PQconnectdbParams(kKeys.data(), aValues.data(), 1));
  if (!m_pConnection) throw cAsRunDatabaseError(fmt::format("cluster database {}: out of memory", m_sMaskedUrl));
  if (PQstatus(m_pConnection.get()) != CONNECTION_OK) {
    // The message text belongs to the connection, so it is copied before the reset frees it.
    const std::string sMessage = postgresMessage(PQerrorMessage(m_pConnection.get()));
    m_pConnection.reset();
    throw cAsRunDatabaseError(fmt::format("cluster database {}: connect: {}", m_sMaskedUrl, sMessage));
  }
  // Without a processor of its own, libpq prints server notices to stderr.
  PQsetNoticeProcessor(m_pConnection.get(), [](void*, const char*) {}, nullptr);
  // A statement that waits on a lock most of the lease is of no use to a lease: it fails, and the
  // next round tries again while the lease still runs.
  PQclear(PQexec(m_pConnection.get(), fmt::format("SET statement_timeout = {}; SET lock_timeout = {}", m_lease.count() / 2,
                                                  m_lease.count() / 10)
                                          .c_str()));
}

cClusterStore::tResult cClusterStore::run(std::string_view sSql, const std::vector<std::string>& aValues,
                                          ExecStatusType eExpected, std::string_view sWhat) {
  connect();
  tResult result = runWithValues(m_pConnection.get(), sSql, aValues);
  if (!result || PQresultStatus(result.get()) != eExpected) {
    // Read before the ROLLBACK below, which would replace the connection's error message.
    const std::string sMessage = postgresFailure(m_pConnection.get(), result.get());
    // A transaction left open by a failure is ended, so that the next call starts clean.
    if (PQstatus(m_pConnection.get()) == CONNECTION_OK && PQtransactionStatus(m_pConnection.get()) != PQTRANS_IDLE)
      PQclear(PQexec(m_pConnection.get(), "ROLLBACK"));
    // Dropping a broken connection makes the next call open a new one; the server discards any
    // transaction the old one had open.
    if (PQstatus(m_pConnection.get()) != CONNECTION_OK) m_pConnection.reset();
    throw cAsRunDatabaseError(fmt::format("cluster database {}: {}: {}", m_sMaskedUrl, sWhat, sMessage));
  }
  return result;
}

void cClusterStore::BeginCheckIn() {
  run("BEGIN", {}, PGRES_COMMAND_OK, "begin");
  // If this wait fails, for instance on the lock timeout set in connect, run rolls back the
  // transaction begun one line above, so no half-started check-in remains.
  run(Q::kCheckInLock, {}, PGRES_TUPLES_OK, "wait for the other nodes' check-in");
}

void cClusterStore::Join(std::string_view sAdvertise) {
  run(Q::kJoin, {m_sNode, std::string(sAdvertise)}, PGRES_COMMAND_OK, "join");
  // Commits when BeginCheckIn opened a transaction; a Join called alone has already been committed
  // by the server as a single statement.
  if (PQtransactionStatus(m_pConnection.get()) == PQTRANS_INTRANS) run("COMMIT", {}, PGRES_COMMAND_OK, "commit the join");
}

void cClusterStore::Leave() { run(Q::kLeave, {m_sNode}, PGRES_COMMAND_OK, "leave"); }

std::vector<std::string> cClusterStore::OtherLiveNodes() {
  const tResult result = run(Q::kOtherLiveNodes, {m_sNode, m_sLeaseMs}, PGRES_TUPLES_OK, "read the live nodes");
  std::vector<std::string> asNodes;
  for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow) asNodes.push_back(text(result.get(), nRow, 0));
  return asNodes;
}

std::map<std::string, std::string> cClusterStore::RecordedSettings() {
  const tResult result = run(Q::kRecordedSettings, {}, PGRES_TUPLES_OK, "read the channels' settings");
  std::map<std::string, std::string> settings;
  for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow)
    settings.emplace(text(result.get(), nRow, 0), text(result.get(), nRow, 1));
  return settings;
}

void cClusterStore::RecordSettings(std::string_view sChannel, std::string_view sSettings) {
  run(Q::kRecordSettings, {std::string(sChannel), std::string(sSettings)}, PGRES_COMMAND_OK,
      "record the channel's settings");
}

// Returns the channel and number pairs the statement reports for this node, so the caller learns
// from the answer which leases it has.
std::vector<cClusterLease> cClusterStore::Beat(bool bLeaving) {
  const tResult result =
      run(Q::kBeat, {m_sNode, m_sLeaseMs, bLeaving ? "true" : "false"}, PGRES_TUPLES_OK, "beat and renew the leases");
  std::vector<cClusterLease> aLeases;
  for (int nRow = 0; nRow < PQntuples(result.get()); ++nRow)
    aLeases.push_back(cClusterLease{text(result.get(), nRow, 0), number(result.get(), nRow, 1)});
  return aLeases;
}

std::vector<cClusterChannelRow> cClusterStore::Channels() {
  const tResult result = run(Q::kChannels, {m_sLeaseMs}, PGRES_TUPLES_OK, "read the channels' owners");
  std::vector<cClusterChannelRow> aRows;
  const PGresult* pResult = result.get();
  // Columns are read by position, so their order in kChannels must match the fields here; a null
  // second column stays nullopt.
  for (int nRow = 0; nRow < PQntuples(pResult); ++nRow)
    aRows.push_back(cClusterChannelRow{text(pResult, nRow, 0), textOrNull(pResult, nRow, 1), number(pResult, nRow, 2),
                                       number(pResult, nRow, 3), truth(pResult, nRow, 4), truth(pResult, nRow, 5),
                                       truth(pResult, nRow, 6)});
  return aRows;
}

std::vector<cClusterNodeRow> cClusterStore::Nodes() {
  const tResult result = run(Q::kNodes, {m_sLeaseMs}, PGRES_TUPLES_OK, "read the nodes");
  std::vector<cClusterNodeRow> aRows;
  const PGresult* pResult = result.get();
  for (int nRow = 0; nRow < PQntuples(pResult); ++nRow)
    aRows.push_back(cClusterNodeRow{text(pResult, nRow, 0), text(pResult, nRow, 1),
                                    textOrNull(pResult, nRow, 2).value_or(""), truth(pResult, nRow, 3)});
  return aRows;
}

// An empty result means the channel was not taken and gives nullopt, while a database failure
// throws, so callers can tell the two apart.
std::optional<int64_t> cClusterStore::Take(std::string_view sChannel) {
  const tResult taken = run(Q::kTake, {std::string(sChannel), m_sNode, m_sLeaseMs}, PGRES_TUPLES_OK, "take the channel");
  if (PQntuples(taken.get()) == 0) return std::nullopt;
  return number(taken.get(), 0, 0);
}

// The sNode parameter is the receiving node and m_sNode this one; both go into the statement, so
// their order in the list matters. No row back means no handover took place.
std::optional<int64_t> cClusterStore::HandOver(std::string_view sChannel, int64_t nEpoch, std::string_view sNode) {
  const tResult result = run(Q::kHandOver, {std::string(sChannel), std::to_string(nEpoch), std::string(sNode), m_sLeaseMs, m_sNode},
                             PGRES_TUPLES_OK, "hand the channel over");
  if (PQntuples(result.get()) == 0) return std::nullopt;
  return number(result.get(), 0, 0);
}

// A statement that matches no row also ends in PGRES_COMMAND_OK, so returning normally does not
// tell whether a lease under this epoch was still there.
void cClusterStore::Release(std::string_view sChannel, int64_t nEpoch) {
  run(Q::kRelease, {std::string(sChannel), std::to_string(nEpoch)}, PGRES_COMMAND_OK, "give the lease up");
}

}  // namespace Brenlow::Streamer::Tool
