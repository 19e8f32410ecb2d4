#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer {

// A time stamp that a message shows as its time-of-day text. The text is made only when the
// message is, so a line that no logger takes costs no allocation.
struct cTimeOfDay {
  tUtcTime dt;
};

// Fills the numbered placeholders {0}, {1}, {2} of a system message.
template <typename... tArgs>
std::string formatMessage(std::string_view sText, const tArgs&... args) {
  return fmt::format(fmt::runtime(sText), args...);
}

// True and False as messages write them.
inline const char* boolText(bool bValue) noexcept { return bValue ? "True" : "False"; }

}  // namespace Brenlow::Streamer

template <>
struct fmt::formatter<Brenlow::Streamer::cTimeOfDay> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(const Brenlow::Streamer::cTimeOfDay& time, fmt::format_context& context) const {
    return Brenlow::Streamer::writeTimeOfDay(context.out(), time.dt);
  }
};
