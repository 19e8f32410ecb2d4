#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool::Schedule {

// A schedule refused whole: what() is one line naming the entry (its index in the request and
// its id; for CSV also the line) and what is wrong with it.
class cScheduleError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What the checks ask of the channel. Called on the thread that reads the request.
struct cScheduleContext {
  tUtcTime dtNow{};
  // Nothing when the directory (as given) is one the channel may play; else why not. The API's
  // and the import's: cContentRoot::ResolveDirectory.
  std::function<std::optional<std::string>(const std::string& sDir)> checkDir;
  // The content's module count, or why it does not cue. Asked once per directory and playtime.
  std::function<std::variant<int64_t, std::string>(const std::string& sDir, int32_t nPlaytime)> cueContent;
  // The channel's last entry that starts before the first one of the request: the request must
  // not lie before its end (a soft start) nor before its start. Optional.
  std::function<std::optional<cScheduleEntry>(tUtcTime dtBefore)> entryBefore;
  // The start of the channel's entry of that id, if it has one. Optional.
  std::function<std::optional<tUtcTime>(const std::string& sId)> entryStartOfId;
};

inline constexpr size_t kMostEntriesPerRequest = 20'000;
// Breaks lie within a day of the play's start and last at most a day.
inline constexpr int64_t kMostBreakMs = 86'400'000;

// The PUT body {"entries": [...]}: checked whole, the entries in order with their content's length.
std::vector<cScheduleEntry> readScheduleJson(std::string_view sBody, const cScheduleContext& context);
// The same for a parsed body.
std::vector<cScheduleEntry> checkSchedule(const nlohmann::json& body, const cScheduleContext& context);
// The import file in CSV: a header line naming the columns id,start,start_mode,dir,playtime,breaks
// (in any order; id and breaks may be left out), then one entry a line, breaks as
// "at_ms:ms;at_ms:ms". Read into the body's form and checked by the same checks.
std::vector<cScheduleEntry> readScheduleCsv(std::string_view sText, const cScheduleContext& context);

// The id the service gives an entry that came without one: its start in UTC,
// "20261224T090000.000Z". Stable across imports of the same schedule, and unique in a channel as
// its start is.
std::string generatedEntryId(tUtcTime dtStart);

}  // namespace Brenlow::Streamer::Tool::Schedule
