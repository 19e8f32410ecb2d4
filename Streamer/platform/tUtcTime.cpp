#include "Streamer/platform/tUtcTime.h"

#include <fmt/format.h>

namespace Brenlow::Streamer {

std::string timeOfDayText(tUtcTime time) {
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;

  // Floor division, so that times before 1970 fall in their own day.
  const int64_t nTicks = time.time_since_epoch().count();
  int64_t nTicksOfDay = nTicks % kTicksPerDay;
  if (nTicksOfDay < 0) nTicksOfDay += kTicksPerDay;

  const int64_t nSeconds = nTicksOfDay / kTicksPerSecond;
  const int64_t nFraction = nTicksOfDay % kTicksPerSecond;
  std::string sText = fmt::format("{:02}:{:02}:{:02}", nSeconds / 3600, nSeconds / 60 % 60, nSeconds % 60);
  if (nFraction != 0) sText += fmt::format(".{:07}", nFraction);
  return sText;
}

}  // namespace Brenlow::Streamer
