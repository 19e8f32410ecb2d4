#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"
#include "tools/streamer/stderrWriter.h"

namespace Brenlow::Streamer::Tool {

// The library's logger for the host program: each message shown goes to standard error with
// its UTC time and level name, and every message, shown or not, goes to the observer. Called
// by the library from any thread.
class cStderrLogger final : public IStreamerLogger {
public:
  using tTimeSource = std::function<tUtcTime()>;
  using tObserver = std::function<void(eStreamerLogLevel eLevel, const std::string& sMessage)>;

  // Shows the messages whose level is nShowLevel or more important (see shows()).
  cStderrLogger(cStderrWriter& writer, int32_t nShowLevel, tTimeSource timeSource, tObserver observer);

  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override;

  // Importance runs FAILURE (1), WARNING (2), INFO (3), CONFIG (4), DETAIL (0): level N shows
  // its own level and every more important one, so 1 shows failures only and 0 everything.
  static bool shows(int32_t nShowLevel, eStreamerLogLevel eLevel);
  static std::string levelName(eStreamerLogLevel eLevel);
  // "2024-05-01T12:00:00.123Z"
  static std::string utcText(tUtcTime time);

private:
  cStderrWriter& m_writer;
  const int32_t m_nShowLevel;
  const tTimeSource m_timeSource;
  const tObserver m_observer;
};

}  // namespace Brenlow::Streamer::Tool
