/*
 * Chooses the as-run database implementation from the form of its name, masks passwords in
 * database URLs, and gives the interface's optional operations their default bodies. Those
 * defaults all throw through keepsNoSchedules, so an implementation that keeps only rows and plays
 * need not override them.
 */
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cPostgresAsRunDatabase.h"
#include "tools/streamer/asrun/cSqliteAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

bool isPostgresUrl(std::string_view sDatabase) {
  return sDatabase.starts_with("postgresql://") || sDatabase.starts_with("postgres://");
}

std::string maskDatabaseUrl(std::string_view sUrl) {
  constexpr std::string_view kMask = "***";
  std::string sMasked(sUrl);
  const size_t nScheme = sMasked.find("://");
  if (nScheme == std::string::npos) return sMasked;
  const size_t nAuthority = nScheme + 3;
  const size_t nQuery = sMasked.find('?', nAuthority);
  // The user information ends at the last "@" before the query: a password may hold "/" or "@".
  const size_t nAt = sMasked.rfind('@', nQuery == std::string::npos ? std::string::npos : nQuery);
  if (nAt != std::string::npos && nAt >= nAuthority) {
    const size_t nColon = sMasked.find(':', nAuthority);
    if (nColon != std::string::npos && nColon < nAt) sMasked.replace(nColon + 1, nAt - nColon - 1, kMask);
  }
  // password=... among the query parameters
  for (size_t nSeparator = sMasked.find('?'); nSeparator != std::string::npos; nSeparator = sMasked.find('&', nSeparator + 1)) {
    constexpr std::string_view kKey = "password=";
    if (sMasked.compare(nSeparator + 1, kKey.size(), kKey) != 0) continue;
    const size_t nValue = nSeparator + 1 + kKey.size();
    const size_t nEnd = sMasked.find('&', nValue);
    // The value runs to the next "&" or the end of the text. Only text behind nSeparator changes,
    // so the loop can go on searching from it although the length may differ.
    sMasked.replace(nValue, (nEnd == std::string::npos ? sMasked.size() : nEnd) - nValue, kMask);
  }
  return sMasked;
}

// A database of its own (a test's, a site's proxy) that keeps only the as-run record and the plays.
namespace {
// Being noreturn lets the callers below end without a return value. Describe() is virtual, so the
// message names the actual database.
[[noreturn]] void keepsNoSchedules(const IAsRunDatabase& db) {
  throw cAsRunDatabaseError("as-run database " + db.Describe() + ": keeps no schedules, history or reads by time");
}
}  // namespace

std::vector<cAsRunRecord> IAsRunDatabase::AsRunBetween(std::string_view, std::optional<tUtcTime>,
                                                       std::optional<tUtcTime>, int32_t) {
  keepsNoSchedules(*this);
}
void IAsRunDatabase::ReplaceSchedule(std::string_view, tUtcTime, std::span<const cScheduleEntryRow>) {
  keepsNoSchedules(*this);
}
std::vector<cScheduleEntryRow> IAsRunDatabase::ListSchedule(std::string_view, tUtcTime, tUtcTime) {
  keepsNoSchedules(*this);
}
std::optional<cScheduleEntryRow> IAsRunDatabase::ScheduleEntry(std::string_view, std::string_view) {
  keepsNoSchedules(*this);
}
std::optional<cScheduleEntryRow> IAsRunDatabase::ScheduleEntryBefore(std::string_view, tUtcTime) {
  keepsNoSchedules(*this);
}
eScheduleDelete IAsRunDatabase::DeleteScheduleEntry(std::string_view, std::string_view, std::string_view) {
  keepsNoSchedules(*this);
}
bool IAsRunDatabase::MarkScheduleEntry(std::string_view, std::string_view, std::string_view, tUtcTime) {
  keepsNoSchedules(*this);
}
// Throws for an empty batch as well, since aRows is never looked at.
void IAsRunDatabase::AppendHistory(std::span<const cHistoryRow>) { keepsNoSchedules(*this); }
std::vector<cHistoryRow> IAsRunDatabase::History(std::string_view, std::optional<tUtcTime>, std::optional<tUtcTime>,
                                                 int32_t) {
  keepsNoSchedules(*this);
}

// The implementation gets the text unmasked because it needs the password to connect.
std::unique_ptr<IAsRunDatabase> openAsRunDatabase(const std::string& sDatabase) {
  if (isPostgresUrl(sDatabase)) return std::make_unique<cPostgresAsRunDatabase>(sDatabase);
  return std::make_unique<cSqliteAsRunDatabase>(sDatabase);
}

}  // namespace Brenlow::Streamer::Tool
