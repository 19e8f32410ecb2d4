/*
 * Holds one descriptor and closes it on destruction, reset or move assignment. A negative value
 * means nothing is held, and a move leaves -1 behind, so two objects do not close the same
 * descriptor.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace Brenlow::Streamer::Tool {

// A file descriptor, closed once, when its owner goes. Move-only.
class cUniqueFd {
public:
  cUniqueFd() noexcept = default;
  explicit cUniqueFd(int nFd) noexcept : m_nFd(nFd) {}
  cUniqueFd(cUniqueFd&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
  cUniqueFd& operator=(cUniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
      reset();
      m_nFd = std::exchange(other.m_nFd, -1);
    }
    return *this;
  }
  cUniqueFd(const cUniqueFd&) = delete;
  cUniqueFd& operator=(const cUniqueFd&) = delete;
  ~cUniqueFd() { reset(); }

  int get() const noexcept { return m_nFd; }
  bool IsOpen() const noexcept { return m_nFd >= 0; }
  void reset() noexcept {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
  }

private:
  int m_nFd = -1;
};

}  // namespace Brenlow::Streamer::Tool
