#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// One entry of a channel's schedule as the database keeps it, with what its playing has come to,
// so that a restart or another node goes on where the channel left off.
struct cScheduleEntryRow {
  std::string sChannel;
  std::string sId;           // unique per channel
  tUtcTime dtStart{};        // unique per channel
  std::string sStartMode;    // "hard" or "soft"
  std::string sDir;
  int32_t nPlaytime = 0;
  int64_t nModules = 0;      // the content's length when it was scheduled
  std::string sBreaks;       // JSON text: [{"at_ms": N, "ms": N}, ...]
  std::string sState = "planned";  // "planned", "started", "ended", "skipped"
  std::optional<tUtcTime> dtStarted;  // its first module on air
  std::optional<tUtcTime> dtEnded;    // off air, or when it was skipped

  bool operator==(const cScheduleEntryRow&) const = default;
};

// The states MarkScheduleEntry sets.
inline bool isScheduleMark(std::string_view sState) {
  return sState == "started" || sState == "ended" || sState == "skipped";
}

// What became of a request to delete an entry.
enum class eScheduleDelete { DELETED, NOT_FOUND, ON_AIR, STARTED };

}  // namespace Brenlow::Streamer::Tool
