#pragma once

#include <fmt/format.h>

#include <iterator>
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

// The text of one message, in a string that the calling thread reuses from message to message,
// so that steady logging allocates nothing once the string has grown to its longest message. A
// message made while another one is being delivered on the same thread (a logger that calls back
// into the streamer) gets a string of its own.
class cMessageText {
public:
  cMessageText() noexcept : m_pText(t_bInUse ? &m_sOwn : &t_sText) {
    if (m_pText == &t_sText) t_bInUse = true;
    m_pText->clear();
  }
  ~cMessageText() {
    if (m_pText == &t_sText) t_bInUse = false;
  }
  cMessageText(const cMessageText&) = delete;
  cMessageText& operator=(const cMessageText&) = delete;

  // Fills the numbered placeholders into the reused text.
  template <typename... tArgs>
  const std::string& Format(std::string_view sText, const tArgs&... args) {
    m_pText->clear();
    fmt::format_to(std::back_inserter(*m_pText), fmt::runtime(sText), args...);
    return *m_pText;
  }

private:
  static inline thread_local std::string t_sText;
  static inline thread_local bool t_bInUse = false;
  std::string m_sOwn;
  std::string* m_pText;
};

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
