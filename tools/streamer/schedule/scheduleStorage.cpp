/*
 * Carries schedule entries between the checked form the channel works with and the rows of the
 * as-run database. storeSchedule turns entries into rows with entryRow and hands them over in one
 * call; loadSchedule lists rows and reads each back with entryOfRow. Modes and states travel as
 * names and breaks as JSON text, so reading back parses them again and throws cAsRunDatabaseError
 * on what it does not know.
 */
#include "tools/streamer/schedule/scheduleStorage.h"

#include <nlohmann/json.hpp>

#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool::Schedule {

std::string breaksText(const std::vector<cScheduleBreak>& aBreaks) {
  nlohmann::json breaks = nlohmann::json::array();
  for (const cScheduleBreak& pause : aBreaks) breaks.push_back({{"at_ms", pause.nAtMs}, {"ms", pause.nMs}});
  return breaks.dump();
}

cScheduleEntryRow entryRow(std::string_view sChannel, const cScheduleEntry& entry) {
  return cScheduleEntryRow{std::string(sChannel),
                           entry.sId,
                           entry.dtStart,
                           std::string(startModeName(entry.eMode)),
                           entry.sDir,
                           entry.nPlaytime,
                           entry.nModules,
                           breaksText(entry.aBreaks),
                           std::string(entryStateName(entry.eState)),
                           entry.dtStarted,
                           entry.dtEnded};
}

// Checks only what must be parsed: mode, state and the shape of the breaks. Ranges and order,
// which cChecker looked at on the way in, are not checked again.
cScheduleEntry entryOfRow(const cScheduleEntryRow& row) {
  const auto refuse = [&](const std::string& sWhat) -> cAsRunDatabaseError {
    return cAsRunDatabaseError("schedule entry " + row.sId + " of channel " + row.sChannel + ": " + sWhat);
  };
  cScheduleEntry entry;
  entry.sId = row.sId;
  entry.dtStart = row.dtStart;
  const auto eMode = parseStartMode(row.sStartMode);
  if (!eMode) throw refuse("no such start mode: " + row.sStartMode);
  entry.eMode = *eMode;
  entry.sDir = row.sDir;
  entry.nPlaytime = row.nPlaytime;
  entry.nModules = row.nModules;
  const auto eState = parseEntryState(row.sState);
  if (!eState) throw refuse("no such state: " + row.sState);
  entry.eState = *eState;
  entry.dtStarted = row.dtStarted;
  entry.dtEnded = row.dtEnded;
  // With exceptions off, a parse error gives a discarded value, which is not an array, so broken
  // text ends in the same refusal as a wrong type.
  const nlohmann::json breaks = nlohmann::json::parse(row.sBreaks, nullptr, false);
  if (!breaks.is_array()) throw refuse("breaks are not a JSON array");
  for (const nlohmann::json& pause : breaks) {
    if (!pause.is_object() || !pause.contains("at_ms") || !pause.contains("ms") || !pause["at_ms"].is_number_integer() ||
        !pause["ms"].is_number_integer())
      throw refuse("a break is not {\"at_ms\": N, \"ms\": N}");
    entry.aBreaks.push_back(cScheduleBreak{pause["at_ms"].get<int64_t>(), pause["ms"].get<int64_t>()});
  }
  return entry;
}

void storeSchedule(IAsRunDatabase& database, std::string_view sChannel, const std::vector<cScheduleEntry>& aEntries) {
  // Without entries there is no first start to replace from, so the database is left untouched.
  if (aEntries.empty()) return;
  std::vector<cScheduleEntryRow> aRows;
  aRows.reserve(aEntries.size());
  for (const cScheduleEntry& entry : aEntries) aRows.push_back(entryRow(sChannel, entry));
  // The first entry must be the earliest, as checkSchedule returns them: its start is where the
  // replacing begins.
  database.ReplaceSchedule(sChannel, aEntries.front().dtStart, aRows);
}

std::vector<cScheduleEntry> loadSchedule(IAsRunDatabase& database, std::string_view sChannel, tUtcTime dtFrom,
                                         tUtcTime dtTo) {
  std::vector<cScheduleEntry> aEntries;
  for (const cScheduleEntryRow& row : database.ListSchedule(sChannel, dtFrom, dtTo)) aEntries.push_back(entryOfRow(row));
  return aEntries;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
