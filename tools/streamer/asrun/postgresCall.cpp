/*
 * Sends one parameterised statement through libpq and turns libpq's error text, from the result or
 * else the connection, into a single line.
 */
#include "tools/streamer/asrun/postgresCall.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool {

tPostgresResult runWithValues(PGconn* pConnection, std::string_view sSql, const std::vector<std::string>& aValues) {
  // Borrowed from aValues, which outlives the call; an empty string is bound as empty text, not
  // NULL.
  std::vector<const char*> aPointers;
  aPointers.reserve(aValues.size());
  for (const std::string& sValue : aValues) aPointers.push_back(sValue.c_str());
  // A string_view need not end in a null, which libpq requires.
  const std::string sStatement(sSql);
  return tPostgresResult(PQexecParams(pConnection, sStatement.c_str(), static_cast<int>(aPointers.size()), nullptr,
                                      aPointers.data(), nullptr, nullptr, 0));
}

std::string postgresMessage(const char* pMessage) {
  std::string sMessage = pMessage ? pMessage : "";
  while (!sMessage.empty() && (sMessage.back() == '\n' || sMessage.back() == ' ')) sMessage.pop_back();
  // Trailing breaks are already gone, so "a\nb\n" gives "a b".
  std::replace(sMessage.begin(), sMessage.end(), '\n', ' ');
  return sMessage;
}

std::string postgresFailure(PGconn* pConnection, const PGresult* pResult) {
  // libpq returns a null result when it could not send or ran out of memory.
  const std::string sMessage = pResult ? postgresMessage(PQresultErrorMessage(pResult)) : std::string();
  return sMessage.empty() ? postgresMessage(PQerrorMessage(pConnection)) : sMessage;
}

}  // namespace Brenlow::Streamer::Tool
