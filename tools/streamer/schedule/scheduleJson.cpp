/*
 * Turns schedule entries, history rows and as-run records into the JSON and CSV the service
 * answers with. Each JSON list is built item by item in the order given and wrapped as the
 * "entries" of one object, while the CSV writers start from a header line and append one line a
 * row. Entry and history instants go through instantText for UTC and through the channel's zone
 * for local text. No state is kept between calls.
 */
#include "tools/streamer/schedule/scheduleJson.h"

#include <nlohmann/json.hpp>

#include "tools/streamer/schedule/csvText.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

nlohmann::json timeOrNull(const std::optional<tUtcTime>& time) {
  return time ? nlohmann::json(instantText(*time)) : nlohmann::json(nullptr);
}

// History rows mark a missing token or entry with an empty string. JSON shows it as null here,
// while historyCsv writes the empty field.
nlohmann::json textOrNull(const std::string& sText) {
  return sText.empty() ? nlohmann::json(nullptr) : nlohmann::json(sText);
}

}  // namespace

nlohmann::json entryJson(const cScheduleEntry& entry, const cChannelZone& zone) {
  // Starts as an array, so an entry without breaks gives [] and not null.
  nlohmann::json breaks = nlohmann::json::array();
  for (const cScheduleBreak& pause : entry.aBreaks) breaks.push_back({{"at_ms", pause.nAtMs}, {"ms", pause.nMs}});
  // nlohmann::json sorts an object's keys, so the order of these pairs does not show in the
  // output.
  return {{"id", entry.sId},
          {"start", instantText(entry.dtStart)},
          {"start_local", zone.LocalText(entry.dtStart)},
          {"start_mode", startModeName(entry.eMode)},
          {"dir", entry.sDir},
          {"playtime", entry.nPlaytime},
          {"breaks", std::move(breaks)},
          {"modules", entry.nModules},
          {"planned_end", instantText(entry.PlannedEnd())},
          {"state", entryStateName(entry.eState)},
          {"started_utc", timeOrNull(entry.dtStarted)},
          {"ended_utc", timeOrNull(entry.dtEnded)}};
}

nlohmann::json entriesJson(std::span<const cScheduleEntry> aEntries, const cChannelZone& zone) {
  nlohmann::json entries = nlohmann::json::array();
  for (const cScheduleEntry& entry : aEntries) entries.push_back(entryJson(entry, zone));
  return {{"entries", std::move(entries)}};
}

nlohmann::json historyJson(std::span<const cHistoryRow> aRows, const cChannelZone& zone) {
  nlohmann::json entries = nlohmann::json::array();
  for (const cHistoryRow& row : aRows)
    entries.push_back({{"utc", instantText(row.dtUtc)},
                       {"utc_local", zone.LocalText(row.dtUtc)},
                       {"what", row.sWhat},
                       {"detail", row.sDetail},
                       {"source", row.sSource},
                       {"token", textOrNull(row.sToken)},
                       {"entry", textOrNull(row.sEntry)}});
  return {{"entries", std::move(entries)}};
}

std::string historyCsv(std::span<const cHistoryRow> aRows, const cChannelZone& zone) {
  // The header and the fields below are matched by position alone: a new column must go in at the
  // same place in both.
  std::string sCsv = csvLine({"utc", "utc_local", "what", "detail", "source", "token", "entry"});
  for (const cHistoryRow& row : aRows)
    sCsv += csvLine({instantText(row.dtUtc), zone.LocalText(row.dtUtc), row.sWhat, row.sDetail, row.sSource, row.sToken,
                     row.sEntry});
  return sCsv;
}

std::string asRunCsv(std::span<const cAsRunRecord> aRecords) {
  std::string sCsv =
      csvLine({"id", "channel", "playtime", "module", "kind", "trigger", "due_utc", "sent_utc", "live_data"});
  for (const cAsRunRecord& record : aRecords)
    sCsv += csvLine({std::to_string(record.nId), record.sChannel, std::to_string(record.nPlaytime),
                     std::to_string(record.nModule), record.sKind, record.sTrigger, record.sDueUtc, record.sSentUtc,
                     record.bLiveData ? "true" : "false"});
  return sCsv;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
