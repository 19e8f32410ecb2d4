#pragma once

#include <fmt/chrono.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Brenlow::Streamer {

// Ticks of 100 ns.
using tUtcTicks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// A UTC date and time of day with 100-ns resolution.
using tUtcTime = std::chrono::time_point<std::chrono::system_clock, tUtcTicks>;

// 0001-01-01T00:00:00, the earliest time value.
inline constexpr tUtcTime kEarliestUtcTime{
    std::chrono::time_point_cast<tUtcTicks>(
        std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1})};

// Milliseconds from a to b, keeping fractions of a millisecond.
inline double millisecondsBetween(tUtcTime a, tUtcTime b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Writes hh:mm:ss of the UTC time of day, then "." and seven digits when the second has a
// fraction, to out; allocates nothing.
template <typename tOutput>
tOutput writeTimeOfDay(tOutput out, tUtcTime time) {
  // floor, so that a time before 1970 falls in its own day.
  const tUtcTicks timeOfDay = time - std::chrono::floor<std::chrono::days>(time);
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(timeOfDay);
  // fmt writes the fraction in the duration's own precision, seven digits for 100-ns ticks.
  if (timeOfDay == wholeSeconds) return fmt::format_to(out, "{:%H:%M:%S}", wholeSeconds);
  return fmt::format_to(out, "{:%H:%M:%S}", timeOfDay);
}

// The time-of-day text as writeTimeOfDay writes it.
std::string timeOfDayText(tUtcTime time);

}  // namespace Brenlow::Streamer
