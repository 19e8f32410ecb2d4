#include "Streamer/platform/tUtcTime.h"

#include <fmt/format.h>

#include <algorithm>

namespace Brenlow::Streamer {

cTimeOfDayChars::cTimeOfDayChars(tUtcTime time) noexcept {
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;

  // Floor division, so that times before 1970 fall in their own day.
  const int64_t nTicks = time.time_since_epoch().count();
  int64_t nTicksOfDay = nTicks % kTicksPerDay;
  if (nTicksOfDay < 0) nTicksOfDay += kTicksPerDay;

  const int64_t nSeconds = nTicksOfDay / kTicksPerSecond;
  const int64_t nFraction = nTicksOfDay % kTicksPerSecond;
  // Every field is bounded (hours below 24, a fraction below 10^7), so the text always fits.
  const auto result = nFraction != 0
                          ? fmt::format_to_n(m_aChars.data(), m_aChars.size(), "{:02}:{:02}:{:02}.{:07}",
                                             nSeconds / 3600, nSeconds / 60 % 60, nSeconds % 60, nFraction)
                          : fmt::format_to_n(m_aChars.data(), m_aChars.size(), "{:02}:{:02}:{:02}",
                                             nSeconds / 3600, nSeconds / 60 % 60, nSeconds % 60);
  m_nLength = std::min(result.size, m_aChars.size());
}

std::string timeOfDayText(tUtcTime time) { return std::string(cTimeOfDayChars(time).get_Text()); }

}  // namespace Brenlow::Streamer
