#pragma once

#include <cmath>

namespace Brenlow::Streamer::Tool {

// A break, or the longest hold of one, lasts from 0 s to a day: the one bound of `play --breaks`
// and of a channel's `breaks` and `max_hold`, so that play and serve take the same lengths.
inline constexpr double kMaxBreakSeconds = 86400.0;
inline constexpr const char* kBreakLengthRule = "must be a number of seconds from 0 to 86400";

inline bool isBreakLength(double dSeconds) {
  return std::isfinite(dSeconds) && dSeconds >= 0 && dSeconds <= kMaxBreakSeconds;
}

}  // namespace Brenlow::Streamer::Tool
