#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace Brenlow::Streamer {

// An event that a completed wait resets. Safe from any thread.
class cAutoResetEvent {
public:
  void Set();
  void Reset();

  // Waits until the event is set and consumes it; false when the stop was requested first.
  bool Wait(std::stop_token stopToken);

  // As Wait, but gives up after a real-time limit (false, event untouched).
  bool WaitFor(std::chrono::milliseconds realTimeout, std::stop_token stopToken);

private:
  std::mutex m_mutex;
  std::condition_variable_any m_cv;
  bool m_bSignalled = false;
};

}  // namespace Brenlow::Streamer
