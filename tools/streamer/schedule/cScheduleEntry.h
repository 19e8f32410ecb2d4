#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

// One module goes to air every module period: a play of N modules lasts N periods.
std::chrono::milliseconds modulePeriod();

// hard: the entry's first module goes on air at its start, cutting what plays; soft: it follows
// the end of the play before it, and not before its start.
enum class eStartMode { HARD, SOFT };
enum class eEntryState { PLANNED, STARTED, ENDED, SKIPPED };

std::string_view startModeName(eStartMode eMode);            // "hard", "soft"
std::optional<eStartMode> parseStartMode(std::string_view sName);
std::string_view entryStateName(eEntryState eState);          // "planned", "started", "ended", "skipped"
std::optional<eEntryState> parseEntryState(std::string_view sName);

// A break of a play: the pause at the segment boundary at or after nAtMs of the content's own
// time (module n is at n periods; earlier breaks do not move it), the resume nMs later.
struct cScheduleBreak {
  int64_t nAtMs = 0;
  int64_t nMs = 0;

  bool operator==(const cScheduleBreak&) const = default;
};

// One entry of a channel's schedule: what the site planned, the content's length found when it
// was scheduled, and what its playing came to.
struct cScheduleEntry {
  std::string sId;
  tUtcTime dtStart{};
  eStartMode eMode = eStartMode::HARD;
  std::string sDir;  // as given, relative to the content root or absolute inside it
  int32_t nPlaytime = 0;
  std::vector<cScheduleBreak> aBreaks;  // in order of nAtMs
  int64_t nModules = 0;

  eEntryState eState = eEntryState::PLANNED;
  std::optional<tUtcTime> dtStarted;  // its first module on air
  std::optional<tUtcTime> dtEnded;    // off air, or when it was skipped

  // Its modules' periods and its breaks.
  std::chrono::milliseconds PlannedLength() const;
  // Its start plus its planned length.
  tUtcTime PlannedEnd() const { return dtStart + PlannedLength(); }
  // The breaks' time before content time nContentMs: the breaks at or before it.
  std::chrono::milliseconds BreaksBefore(int64_t nContentMs) const;

  bool operator==(const cScheduleEntry&) const = default;
};

// What a channel plays, looped, wherever nothing is scheduled.
struct cScheduleFiller {
  std::string sDir;
  int32_t nPlaytime = 0;
  int64_t nModules = 0;

  bool operator==(const cScheduleFiller&) const = default;
};

}  // namespace Brenlow::Streamer::Tool::Schedule
