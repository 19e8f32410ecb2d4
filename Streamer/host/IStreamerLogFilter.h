#pragma once

#include "Streamer/host/IStreamerLogger.h"

namespace Brenlow::Streamer {

// What a host's logger may implement beside IStreamerLogger: the streamer then formats and hands
// over only the messages of the levels it takes. A play formats a few messages per module; a
// host that keeps only failures spares itself that work.
class IStreamerLogFilter {
public:
  virtual ~IStreamerLogFilter() = default;
  // Any thread, often: cheap, and the same answer for the same level while the logger is set.
  virtual bool TakesLevel(IStreamerLogger::eStreamerLogLevel eLevel) const noexcept = 0;
};

}  // namespace Brenlow::Streamer
