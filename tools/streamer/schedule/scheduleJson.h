#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/asrun/cHistoryRow.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool::Schedule {

// An entry as GET .../schedule lists it: the body's keys, then start_local, the content's
// modules, its planned end and what its playing came to (state, started_utc, ended_utc).
nlohmann::json entryJson(const cScheduleEntry& entry, const cChannelZone& zone);
// {"entries": [...]}
nlohmann::json entriesJson(std::span<const cScheduleEntry> aEntries, const cChannelZone& zone);

// GET .../history: {"entries": [{utc, utc_local, what, detail, source, token, entry}]} and CSV of
// the same columns (token and entry null, or empty in CSV, where there is none).
nlohmann::json historyJson(std::span<const cHistoryRow> aRows, const cChannelZone& zone);
std::string historyCsv(std::span<const cHistoryRow> aRows, const cChannelZone& zone);

// GET .../asrun?format=csv: the table's columns, as the JSON entries name them.
std::string asRunCsv(std::span<const cAsRunRecord> aRecords);

}  // namespace Brenlow::Streamer::Tool::Schedule
