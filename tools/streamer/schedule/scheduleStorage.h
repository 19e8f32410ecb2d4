#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/asrun/cScheduleEntryRow.h"
#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool {
class IAsRunDatabase;
}

namespace Brenlow::Streamer::Tool::Schedule {

// An entry as the database keeps it, and back. Breaks are kept as the body writes them:
// [{"at_ms": N, "ms": N}].
cScheduleEntryRow entryRow(std::string_view sChannel, const cScheduleEntry& entry);
// cAsRunDatabaseError for a row that no program of ours wrote (unknown mode or state, bad breaks).
cScheduleEntry entryOfRow(const cScheduleEntryRow& row);

std::string breaksText(const std::vector<cScheduleBreak>& aBreaks);

// The checked entries in place of the channel's planned ones from the first one's start on.
void storeSchedule(IAsRunDatabase& database, std::string_view sChannel, const std::vector<cScheduleEntry>& aEntries);
// The channel's entries that start in [dtFrom, dtTo).
std::vector<cScheduleEntry> loadSchedule(IAsRunDatabase& database, std::string_view sChannel, tUtcTime dtFrom,
                                         tUtcTime dtTo);

}  // namespace Brenlow::Streamer::Tool::Schedule
