#pragma once

#include <functional>
#include <string>

#include "tests/support/cCapturingLogger.h"

namespace Brenlow::Streamer::Testing {

// A capturing logger that may also act on each line, on the thread that logs it. Set the hook
// before the play starts.
class cHookLogger : public cCapturingLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    cCapturingLogger::LogStreamerMessage(eLevel, sMessage);
    if (m_onLine) m_onLine(eLevel, sMessage);
  }

  std::function<void(eStreamerLogLevel, const std::string&)> m_onLine;
};

}  // namespace Brenlow::Streamer::Testing
