/*
 * Gives schedule entries their text names and their lengths in time. Lengths rest on modulePeriod,
 * which is taken from the streamer library so that the schedule and the playout count with the
 * same period.
 */
#include "tools/streamer/schedule/cScheduleEntry.h"

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

// The library's module period is its own protected constant; this reads it from there.
struct cModulePeriod : cStreamer {
  static constexpr int32_t knMs = smk_nTimeQuantumInMs;
};

}  // namespace

std::chrono::milliseconds modulePeriod() { return std::chrono::milliseconds(cModulePeriod::knMs); }

std::string_view startModeName(eStartMode eMode) { return eMode == eStartMode::HARD ? "hard" : "soft"; }

std::optional<eStartMode> parseStartMode(std::string_view sName) {
  if (sName == "hard") return eStartMode::HARD;
  if (sName == "soft") return eStartMode::SOFT;
  return std::nullopt;
}

std::string_view entryStateName(eEntryState eState) {
  switch (eState) {
    case eEntryState::PLANNED: return "planned";
    case eEntryState::STARTED: return "started";
    case eEntryState::ENDED: return "ended";
    case eEntryState::SKIPPED: return "skipped";
  }
  // Reached only for a value outside the four states.
  return "planned";
}

std::optional<eEntryState> parseEntryState(std::string_view sName) {
  // Searches the names that entryStateName gives, so writing and reading a state can't drift
  // apart.
  for (const eEntryState eState : {eEntryState::PLANNED, eEntryState::STARTED, eEntryState::ENDED, eEntryState::SKIPPED})
    if (entryStateName(eState) == sName) return eState;
  return std::nullopt;
}

std::chrono::milliseconds cScheduleEntry::PlannedLength() const {
  // Ten modules with breaks of 2000 and 3000 ms last ten periods plus 5000 ms.
  std::chrono::milliseconds length = modulePeriod() * nModules;
  for (const cScheduleBreak& pause : aBreaks) length += std::chrono::milliseconds(pause.nMs);
  return length;
}

std::chrono::milliseconds cScheduleEntry::BreaksBefore(int64_t nContentMs) const {
  std::chrono::milliseconds length{0};
  for (const cScheduleBreak& pause : aBreaks)
    if (pause.nAtMs <= nContentMs) length += std::chrono::milliseconds(pause.nMs);
  return length;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
