#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool::Serve {

// The service's log: one line per message on standard error with the UTC time, the level and
// the channel, or one JSON object per line. The service manager keeps the lines. Any thread.
class cServiceLog {
public:
  using eLevel = IStreamerLogger::eStreamerLogLevel;

  // Shows messages of nShowLevel and more important ones, as `play --log-level` does.
  cServiceLog(bool bJson, int32_t nShowLevel);

  void Write(eLevel eLevel, std::string_view sChannel, std::string_view sMessage);
  bool Shows(eLevel eLevel) const noexcept;
  void Info(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_INFO, sChannel, sMessage); }
  void Warning(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_WARNING, sChannel, sMessage); }
  void Failure(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_FAILURE, sChannel, sMessage); }

  // The library's logger for one channel.
  std::shared_ptr<IStreamerLogger> ChannelLogger(std::string sChannel);

  // The line as written, without its line end.
  std::string Format(tUtcTime time, eLevel eLevel, std::string_view sChannel, std::string_view sMessage) const;

private:
  const bool m_bJson;
  const int32_t m_nShowLevel;
  std::mutex m_mutex;  // one line at a time
};

}  // namespace Brenlow::Streamer::Tool::Serve
