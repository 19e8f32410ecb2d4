#pragma once

#include "tools/streamer/cues/cCueBreak.h"

namespace Brenlow::Streamer::Tool::Cues {

// What a channel does when the programme it follows goes to a break and comes back. The calls
// come one at a time, in order, from the cue source's timer thread, at the splice times: first
// BreakOut, then BreakReturn, and so on; breaks that overlap (a placement opportunity inside a
// break) are one break here. An implementation returns quickly (it posts the work to the
// channel's own thread) and never calls the cue source back from inside a call.
class ICueActions {
public:
  virtual ~ICueActions() = default;
  // Hide the data service from now until BreakReturn (a live pause that hides).
  virtual void BreakOut(const cCueBreak& brk) = 0;
  // Show it again (resume the live pause).
  virtual void BreakReturn(const cCueReturn& ret) = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
