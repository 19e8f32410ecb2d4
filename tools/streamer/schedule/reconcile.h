#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/asrun/cHistoryRow.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool {
class IAsRunDatabase;
}

namespace Brenlow::Streamer::Tool::Schedule {

// late: the first module left more than one burst interval after the start; short: fewer modules
// aired than expected; missed: none did (a skipped entry too); on_air: playing now; due: ahead.
enum class eReconcileVerdict { AIRED, LATE, SHORT, MISSED, ON_AIR, DUE };
std::string_view verdictName(eReconcileVerdict eVerdict);

// One entry against the record.
struct cReconcileLine {
  cScheduleEntry entry;
  std::optional<tUtcTime> dtFirstSent;  // the sent_utc of its first data module on the record
  std::optional<int64_t> nOffsetMs;     // when its first module left (its start on air as kept, else dtFirstSent) less the start
  int64_t nModulesExpected = 0;         // its content's, or those before the hard start that cuts it
  int64_t nModulesAired = 0;            // data modules on the record, each counted once
  int64_t nBreaksScheduled = 0;
  int64_t nBreaksAired = 0;             // pause triggers on the record (each module once), or the automation's pauses
  int64_t nInterruptions = 0;           // restarts, takeovers and failures of the channel while it played
  eReconcileVerdict eVerdict = eReconcileVerdict::DUE;
};

struct cReconcileSettings {
  tUtcTime dtNow{};
  // The back end's: how late a first module may leave and still be on time (MPEG-2: 100 ms).
  std::chrono::milliseconds burstInterval{100};
};

// Reconciles entries (in order of start, with their states) against the channel's as-run rows and
// history. A row belongs to an entry by its playtime and its time: sent from the entry's begin
// (its start on air as kept, else its planned start) up to the begin of the entry after it, and
// no later than the entry's end as kept. So two plays of one playtime are told apart by when they
// played, a play resumed after a restart keeps the rows from before and after the gap (a module
// sent twice counts once), and a play across midnight keeps its rows of the next day. The rows
// and history must cover the entries' windows: ReconcileWindow gives the span to read.
std::vector<cReconcileLine> reconcileEntries(std::span<const cScheduleEntry> aEntries,
                                             std::span<const cAsRunRecord> aRows,
                                             std::span<const cHistoryRow> aHistory,
                                             const cReconcileSettings& settings,
                                             std::optional<tUtcTime> dtNextBegin = std::nullopt);

// The span of as-run time that reconciling the entries reads: from the first one's begin to the
// last one's end (or the begin of the one after it, or now).
std::pair<tUtcTime, tUtcTime> reconcileWindow(std::span<const cScheduleEntry> aEntries, tUtcTime dtNow,
                                              std::optional<tUtcTime> dtNextBegin);

// The channel's entries that start in [dtFrom, dtTo), reconciled against its record as the
// database holds it (the rows read in pages of the largest read).
std::vector<cReconcileLine> reconcileChannel(IAsRunDatabase& database, std::string_view sChannel, tUtcTime dtFrom,
                                             tUtcTime dtTo, const cReconcileSettings& settings);

// The renderings of GET .../reconcile: {"entries": [...]} and CSV with a header line, the same
// fields, times in UTC and in the channel's timezone ("..._local").
nlohmann::json reconcileJson(std::span<const cReconcileLine> aLines, const cChannelZone& zone);
std::string reconcileCsv(std::span<const cReconcileLine> aLines, const cChannelZone& zone);

}  // namespace Brenlow::Streamer::Tool::Schedule
