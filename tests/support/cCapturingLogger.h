#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Streamer/host/IStreamerLogger.h"

namespace Brenlow::Streamer::Testing {

// A logger that keeps every line with its level, for tests to compare.
class cCapturingLogger : public IStreamerLogger {
public:
  struct cLine {
    int32_t nLevel;
    std::string sMessage;
    bool operator==(const cLine&) const = default;
  };

  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override;

  std::vector<cLine> Lines() const;
  std::vector<std::string> Messages() const;
  // Lines at one level.
  std::vector<std::string> MessagesAt(int32_t nLevel) const;
  size_t Count(const std::string& sMessage) const;
  bool Contains(int32_t nLevel, const std::string& sMessage) const;
  // Waits until the message has been logged n times; false on time-out.
  bool WaitFor(const std::string& sMessage, size_t n = 1,
               std::chrono::milliseconds realTimeout = std::chrono::seconds(20)) const;
  void Clear();

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<cLine> m_aLines;
};

}  // namespace Brenlow::Streamer::Testing
