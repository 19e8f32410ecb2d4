/*
 * Collects the output of writeTimeOfDay in a string, for callers wanting text.
 */
#include "Streamer/platform/tUtcTime.h"

#include <iterator>

namespace Brenlow::Streamer {

std::string timeOfDayText(tUtcTime time) {
  std::string sText;
  writeTimeOfDay(std::back_inserter(sText), time);
  return sText;
}

}  // namespace Brenlow::Streamer
