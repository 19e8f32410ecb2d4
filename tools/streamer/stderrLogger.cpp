/*
 * Turns a message into a line of UTC time, level name and text, hands it to the writer if its
 * level passes the threshold, then gives the raw message to the observer. Levels are compared by
 * rank, not by number, because DETAIL is 0 yet the least important. The formatting helpers are
 * static and use no logger state.
 */
#include "tools/streamer/stderrLogger.h"

#include <fmt/format.h>

#include <chrono>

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

}  // namespace

cStderrLogger::cStderrLogger(cStderrWriter& writer, int32_t nShowLevel, tTimeSource timeSource, tObserver observer)
    : m_writer(writer), m_nShowLevel(nShowLevel), m_timeSource(std::move(timeSource)), m_observer(std::move(observer)) {}

// With threshold 2 (rank 1), FAILURE (rank 0) passes and INFO (rank 2) does not; an unknown
// threshold gets rank 4 and lets everything through.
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

std::string cStderrLogger::utcText(tUtcTime time) {
  // Rounding down, not toward zero, keeps the time of day non-negative for times before 1970.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss<tUtcTicks> clock{time - days};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(clock.subseconds()).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), millis);
}

void cStderrLogger::LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) {
  if (shows(m_nShowLevel, eLevel))
    m_writer.WriteLine(fmt::format("{} {:<7} {}", utcText(m_timeSource()), levelName(eLevel), sMessage));
  // Stands outside the threshold test; an empty observer is skipped, as calling it would throw.
  if (m_observer) m_observer(eLevel, sMessage);
}

}  // namespace Brenlow::Streamer::Tool
