#include "Streamer/platform/cAutoResetEvent.h"

namespace Brenlow::Streamer {

void cAutoResetEvent::Set() {
  {
    std::scoped_lock lock(m_mutex);
    m_bSignalled = true;
  }
  m_cv.notify_all();  // a waiter that was stopped meanwhile leaves the signal to the others
}

void cAutoResetEvent::Reset() {
  std::scoped_lock lock(m_mutex);
  m_bSignalled = false;
}

// A stop request wins over a signal that is also there: the signal is left for someone else.
bool cAutoResetEvent::Wait(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, stopToken, [this] { return m_bSignalled; });
  if (stopToken.stop_requested() || !m_bSignalled) return false;
  m_bSignalled = false;
  return true;
}

bool cAutoResetEvent::WaitFor(std::chrono::milliseconds realTimeout, std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, stopToken, realTimeout, [this] { return m_bSignalled; });
  if (stopToken.stop_requested() || !m_bSignalled) return false;
  m_bSignalled = false;
  return true;
}

}  // namespace Brenlow::Streamer
