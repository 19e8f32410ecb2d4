#pragma once

#include <chrono>

namespace Brenlow::Streamer::Tool::Cues {

// How a channel follows its programme's cues; the defaults are what a channel gets unless its
// configuration says otherwise.
struct cCueOptions {
  // A break with no end (it waits for a return that never comes) lasts at most this long.
  std::chrono::milliseconds maxBreak{std::chrono::hours(1)};
  // Added to every splice time: how much later the data service's path delivers than the
  // programme's.
  std::chrono::milliseconds offset{0};
  // How long an ended event is remembered, so that a late repeat of its cue does not start it
  // again.
  std::chrono::milliseconds repeatMemory{std::chrono::minutes(10)};
  // At most one log line per this interval for malformed sections; the others are counted in it.
  std::chrono::milliseconds malformedLogInterval{std::chrono::seconds(10)};
  // The PCRs over which the programme clock takes the least delay.
  std::chrono::milliseconds clockWindow{std::chrono::seconds(10)};
  // A PCR whose advance differs from its arrival's by more than this starts the clock anew.
  std::chrono::milliseconds clockJumpLimit{std::chrono::seconds(1)};
  // A cue stream with no section and no PCR for this long is lost.
  std::chrono::milliseconds silence{std::chrono::seconds(5)};
};

}  // namespace Brenlow::Streamer::Tool::Cues
