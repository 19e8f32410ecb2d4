/*
 * Stores each logged line under a mutex and answers questions about the stored lines, so tests can
 * read while other threads log. Logging wakes waiting tests, which count the matching lines again.
 * The getters return copies, which stay valid while logging goes on.
 */
#include "tests/support/cCapturingLogger.h"

#include <algorithm>

namespace Brenlow::Streamer::Testing {

void cCapturingLogger::LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) {
  {
    std::scoped_lock lock(m_mutex);
    m_aLines.push_back({eLevel, sMessage});
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  m_cv.notify_all();
}

std::vector<cCapturingLogger::cLine> cCapturingLogger::Lines() const {
  std::scoped_lock lock(m_mutex);
  return m_aLines;
}

std::vector<std::string> cCapturingLogger::Messages() const {
  std::scoped_lock lock(m_mutex);
  std::vector<std::string> messages;
  for (const auto& line : m_aLines) messages.push_back(line.sMessage);
  return messages;
}

std::vector<std::string> cCapturingLogger::MessagesAt(int32_t nLevel) const {
  std::scoped_lock lock(m_mutex);
  std::vector<std::string> messages;
  for (const auto& line : m_aLines)
    if (line.nLevel == nLevel) messages.push_back(line.sMessage);
  return messages;
}

size_t cCapturingLogger::Count(const std::string& sMessage) const {
  std::scoped_lock lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_aLines.begin(), m_aLines.end(),
                                           [&](const cLine& l) { return l.sMessage == sMessage; }));
}

bool cCapturingLogger::Contains(int32_t nLevel, const std::string& sMessage) const {
  std::scoped_lock lock(m_mutex);
  // Matches level and text together, through the defaulted comparison of cLine.
  return std::find(m_aLines.begin(), m_aLines.end(), cLine{nLevel, sMessage}) != m_aLines.end();
}

// Lines logged before the call count too. The wait releases the mutex, so loggers can go on.
bool cCapturingLogger::WaitFor(const std::string& sMessage, size_t n,
                               std::chrono::milliseconds realTimeout) const {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, realTimeout, [&] {
    return static_cast<size_t>(std::count_if(m_aLines.begin(), m_aLines.end(), [&](const cLine& l) {
             return l.sMessage == sMessage;
           })) >= n;
  });
}

// Lines cleared here no longer count towards a WaitFor in progress.
void cCapturingLogger::Clear() {
  std::scoped_lock lock(m_mutex);
  m_aLines.clear();
}

}  // namespace Brenlow::Streamer::Testing
