#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace Brenlow::Streamer::Tool {

// The breaks of one play, as an automation runs them: after which data module each one pauses
// and how long it lasts. A segmented production pauses only at its segment ends (its
// pause-trigger modules), so a break there is named by that module; one without segments pauses
// between any two modules.
struct cBreakPlan {
  std::map<int64_t, std::chrono::milliseconds> breaks;  // by the data module after which it pauses
  // A segment end the plan names no break for, and a segment end that went out as a freeze clock:
  // 0 passes it (the pause and its resume at once), so that the play goes on by itself.
  std::chrono::milliseconds otherLength{0};
  // A play started paused (a break at its very start, or one a restart came back in) resumes
  // after this long; none: it waits for an operator.
  std::optional<std::chrono::milliseconds> startPaused;

  // Every break of breakLength, a start paused too: `play --breaks`.
  static cBreakPlan Uniform(std::chrono::milliseconds breakLength) { return {{}, breakLength, breakLength}; }

  bool operator==(const cBreakPlan&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
