#pragma once

#include "tools/streamer/common/cUniqueFd.h"

namespace Brenlow::Streamer::Tool::Cues {

// An eventfd that one thread polls beside its sockets and any thread signals to wake it.
class cWakeEvent {
public:
  // std::runtime_error when the system gives no eventfd.
  cWakeEvent();

  // Any thread; never blocks.
  void Signal() noexcept;
  // Takes the signals, so the descriptor stops being readable.
  void Clear() noexcept;
  int Fd() const noexcept { return m_fd.get(); }

private:
  cUniqueFd m_fd;
};

}  // namespace Brenlow::Streamer::Tool::Cues
