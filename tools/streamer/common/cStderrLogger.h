#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/cStderrWriter.h"

namespace Brenlow::Streamer::Tool {

// The library's logger for the host program: each message shown goes to standard error with
// its UTC time and level name. It only prints: what went to air the host learns from events.
// Called by the library from any thread.
class cStderrLogger final : public IStreamerLogger, public IStreamerLogFilter {
public:
  using tTimeSource = std::function<tUtcTime()>;

  // Shows the messages whose level is nShowLevel or more important (see shows()).
  cStderrLogger(cStderrWriter& writer, int32_t nShowLevel, tTimeSource timeSource);

  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override;
  bool TakesLevel(eStreamerLogLevel eLevel) const noexcept override { return shows(m_nShowLevel, eLevel); }

  // Importance runs FAILURE (1), WARNING (2), INFO (3), CONFIG (4), DETAIL (0): level N shows
  // its own level and every more important one, so 1 shows failures only and 0 everything.
  static bool shows(int32_t nShowLevel, eStreamerLogLevel eLevel);
  static std::string levelName(eStreamerLogLevel eLevel);
  // The line shown for a message: time, level and message, the level said once even where the
  // message begins with it ("WARNING: ..." is shown as "... WARNING ...").
  static std::string lineText(tUtcTime time, eStreamerLogLevel eLevel, std::string_view sMessage);

private:
  cStderrWriter& m_writer;
  const int32_t m_nShowLevel;
  const tTimeSource m_timeSource;
};

}  // namespace Brenlow::Streamer::Tool
