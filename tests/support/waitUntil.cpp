#include "tests/support/waitUntil.h"

#include <thread>

namespace Brenlow::Streamer::Testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Yields first, for conditions a thread of the test makes true at once, then sleeps briefly
  // so that a long wait on a loaded machine takes no core from the threads it waits for.
  for (int nTries = 0; !condition(); ++nTries) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (nTries < 1000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace Brenlow::Streamer::Testing
