#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace Brenlow::Streamer {

// Fills the numbered placeholders {0}, {1}, {2} of a system message.
template <typename... tArgs>
std::string formatMessage(std::string_view sText, const tArgs&... args) {
  return fmt::format(fmt::runtime(sText), args...);
}

// True and False as messages write them.
inline const char* boolText(bool bValue) noexcept { return bValue ? "True" : "False"; }

}  // namespace Brenlow::Streamer
