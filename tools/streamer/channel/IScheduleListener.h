#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"
#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool {

// One thing a channel's schedule did.
struct cScheduleAction {
  enum class eWhat {
    eStarted,    // an entry's first module went on air
    eEnded,      // an entry went off air: its end, a cut, an operator
    eSkipped,    // an entry did not play: its time passed, or its content does not cue
    eRealigned,  // the system clock stepped; the schedule follows it
    eHeld,       // an operator holds the schedule
    eReleased,   // the schedule goes on again
    eNext,       // an operator brought the next entry on air
  };
  eWhat eAction = eWhat::eStarted;
  std::string sEntry;  // the entry's id; empty where none is concerned
  tUtcTime dtAt{};     // on the channel's clock
  std::string sDetail; // for people: what and why
  IStreamerLogger::eStreamerLogLevel eLevel = IStreamerLogger::eStreamerLogLevel_INFO;
  // Started: when its first module's first packet left, against its start (on the channel's clock).
  std::optional<std::chrono::microseconds> offset;
};

// "started", "ended", "skipped", "realigned", "held", "released", "next".
std::string_view scheduleActionName(cScheduleAction::eWhat eWhat);

// What a channel's schedule player tells its owner, on the channel's lane: the owner keeps the
// entries' states, records and publishes the actions. It must not block nor wait for a call.
class IScheduleListener {
public:
  virtual ~IScheduleListener() = default;
  virtual void OnScheduleAction(const cScheduleAction& action) = 0;
  // An entry's state (started, ended, skipped) as the channel played it.
  virtual void OnEntryState(const Schedule::cScheduleEntry& entry) = 0;
  // A line for the channel's log that no action carries (the filler cannot play, say).
  virtual void OnLine(IStreamerLogger::eStreamerLogLevel /*eLevel*/, const std::string& /*sLine*/) {}
};

}  // namespace Brenlow::Streamer::Tool
