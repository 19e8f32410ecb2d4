#pragma once

#include <array>
#include <string_view>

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

// hh:mm:ss of the UTC time of day, then "." and seven digits when the second has a fraction.
std::string timeOfDayText(tUtcTime time);

// The same text held in place, for messages made without a heap allocation.
class cTimeOfDayChars {
public:
  explicit cTimeOfDayChars(tUtcTime time) noexcept;
  std::string_view get_Text() const noexcept { return {m_aChars.data(), m_nLength}; }

private:
  std::array<char, 16> m_aChars{};  // "hh:mm:ss.fffffff"
  size_t m_nLength = 0;
};

}  // namespace Brenlow::Streamer
