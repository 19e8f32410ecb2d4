#pragma once

#include <cstdint>
#include <string>

namespace Brenlow::Streamer {

// The host's logger. The streamer calls it from host threads and from its send thread.
class IStreamerLogger {
public:
  enum eStreamerLogLevel : int32_t {
    eStreamerLogLevel_DETAIL = 0,
    eStreamerLogLevel_FAILURE = 1,
    eStreamerLogLevel_WARNING = 2,
    eStreamerLogLevel_INFO = 3,
    eStreamerLogLevel_CONFIG = 4,
  };

  virtual ~IStreamerLogger() = default;
  virtual void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) = 0;
};

}  // namespace Brenlow::Streamer
