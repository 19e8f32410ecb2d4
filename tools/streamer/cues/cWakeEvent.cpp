#include "tools/streamer/cues/cWakeEvent.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Brenlow::Streamer::Tool::Cues {

cWakeEvent::cWakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_fd.IsOpen()) throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
}

void cWakeEvent::Signal() noexcept {
  const uint64_t n = 1;
  [[maybe_unused]] const ssize_t nWritten = ::write(m_fd.get(), &n, sizeof n);
}

void cWakeEvent::Clear() noexcept {
  uint64_t n = 0;
  [[maybe_unused]] const ssize_t nRead = ::read(m_fd.get(), &n, sizeof n);
}

}  // namespace Brenlow::Streamer::Tool::Cues
