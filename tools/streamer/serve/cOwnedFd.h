/*
 * Keeps one descriptor under a single owner, with -1 standing for none; moving hands it over and
 * leaves the source at -1, so that its destructor closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace Brenlow::Streamer::Tool::Serve {

// A file descriptor, closed when its owner goes. Move-only.
class cOwnedFd {
public:
  cOwnedFd() = default;
  explicit cOwnedFd(int nFd) noexcept : m_nFd(nFd) {}
  ~cOwnedFd() {
    if (m_nFd >= 0) ::close(m_nFd);
  }
  cOwnedFd(cOwnedFd&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
  cOwnedFd& operator=(cOwnedFd&& other) noexcept {
    // Without this test a self-move would close the descriptor it keeps.
    if (this != &other) {
      if (m_nFd >= 0) ::close(m_nFd);
      m_nFd = std::exchange(other.m_nFd, -1);
    }
    return *this;
  }
  cOwnedFd(const cOwnedFd&) = delete;
  cOwnedFd& operator=(const cOwnedFd&) = delete;

  int get() const noexcept { return m_nFd; }

private:
  int m_nFd = -1;
};

}  // namespace Brenlow::Streamer::Tool::Serve
