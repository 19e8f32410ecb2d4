/*
 * Turns a message into one line of time, level and text and hands it to the writer if its level is
 * important enough. Levels are compared by rank, not by their enum values, and a level name that
 * opens the message is cut so that it does not stand twice.
 */
#include "tools/streamer/common/cStderrLogger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// 0 the most important; messages of unknown levels count as details.
int32_t rank(int32_t nLevel) {
  switch (nLevel) {
    case IStreamerLogger::eStreamerLogLevel_FAILURE: return 0;
    case IStreamerLogger::eStreamerLogLevel_WARNING: return 1;
    case IStreamerLogger::eStreamerLogLevel_INFO: return 2;
    case IStreamerLogger::eStreamerLogLevel_CONFIG: return 3;
    default: return 4;
  }
}

// The message without a leading level name of its own ("WARNING: ", "Warning: ") and what
// separates it from the rest.
std::string_view withoutLevelName(std::string_view sMessage, std::string_view sLevel) {
  // A message no longer than the name is returned whole, which also guarantees that sRest has a
  // first character to look at below.
  if (sMessage.size() <= sLevel.size() ||
      !std::equal(sLevel.begin(), sLevel.end(), sMessage.begin(),
                  [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); }))
    return sMessage;
  std::string_view sRest = sMessage.substr(sLevel.size());
  if (std::isalnum(static_cast<unsigned char>(sRest.front()))) return sMessage;  // "WARNINGS", not the level
  while (!sRest.empty() && (sRest.front() == ':' || sRest.front() == ' ' || sRest.front() == '-')) sRest.remove_prefix(1);
  // "Warning: disk full" becomes "disk full", while "WARNING: " has nothing left after the
  // separators and is kept whole.
  return sRest.empty() ? sMessage : sRest;
}

}  // namespace

cStderrLogger::cStderrLogger(cStderrWriter& writer, int32_t nShowLevel, tTimeSource timeSource)
    : m_writer(writer), m_nShowLevel(nShowLevel), m_timeSource(std::move(timeSource)) {}

// A lower rank is more important: with INFO (2) shown, WARNING (1) passes and CONFIG (3) does not.
// An unknown show level ranks 4 and lets everything through.
bool cStderrLogger::shows(int32_t nShowLevel, eStreamerLogLevel eLevel) { return rank(eLevel) <= rank(nShowLevel); }

std::string cStderrLogger::levelName(eStreamerLogLevel eLevel) {
  switch (eLevel) {
    case eStreamerLogLevel_DETAIL: return "DETAIL";
    case eStreamerLogLevel_FAILURE: return "FAILURE";
    case eStreamerLogLevel_WARNING: return "WARNING";
    case eStreamerLogLevel_INFO: return "INFO";
    case eStreamerLogLevel_CONFIG: return "CONFIG";
  }
  return "LEVEL" + std::to_string(static_cast<int32_t>(eLevel));
}

std::string cStderrLogger::lineText(tUtcTime time, eStreamerLogLevel eLevel, std::string_view sMessage) {
  const std::string sLevel = levelName(eLevel);
  // The name is padded to 7 characters, the length of FAILURE and WARNING, so the messages line
  // up; "INFO" gets three more spaces.
  return fmt::format("{} {:<7} {}", utcTimeText(time), sLevel, withoutLevelName(sMessage, sLevel));
}

void cStderrLogger::LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) {
  // The time source is asked only for a line that is shown.
  if (shows(m_nShowLevel, eLevel)) m_writer.WriteLine(lineText(m_timeSource(), eLevel, sMessage));
}

}  // namespace Brenlow::Streamer::Tool
