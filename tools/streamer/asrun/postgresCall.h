#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer::Tool {

// What the record and the cluster share of libpq: a connection and a result that free
// themselves, a statement run with its values bound as text (none is ever written into the
// statement), and the server's message on one line.
struct cPostgresFinish {
  void operator()(PGconn* pConnection) const noexcept { PQfinish(pConnection); }
};
struct cPostgresClear {
  void operator()(PGresult* pResult) const noexcept { PQclear(pResult); }
};
using tPostgresConnection = std::unique_ptr<PGconn, cPostgresFinish>;
using tPostgresResult = std::unique_ptr<PGresult, cPostgresClear>;

tPostgresResult runWithValues(PGconn* pConnection, std::string_view sSql, const std::vector<std::string>& aValues);

// libpq's message without its line ends.
std::string postgresMessage(const char* pMessage);
// Why a statement failed: the result's message, else the connection's.
std::string postgresFailure(PGconn* pConnection, const PGresult* pResult);

}  // namespace Brenlow::Streamer::Tool
