#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <thread>

namespace Brenlow::Streamer::Tool {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
// that cConsoleInput receives them as a stop; the destructor restores the mask. Made by the
// thread that starts the others, before it starts them.
class cBlockedStopSignals {
public:
  cBlockedStopSignals();
  ~cBlockedStopSignals();
  cBlockedStopSignals(const cBlockedStopSignals&) = delete;
  cBlockedStopSignals& operator=(const cBlockedStopSignals&) = delete;

private:
  sigset_t m_previous{};
};

// Reads operator commands from standard input, one per line, on a thread of its own, and
// reports SIGINT and SIGTERM (blocked by cBlockedStopSignals). The end of the input is
// reported, never taken as a stop. The handlers run on that thread.
class cConsoleInput {
public:
  struct cHandlers {
    std::function<void(std::string)> onLine;
    std::function<void()> onClosed;
    std::function<void()> onSignal;
  };

  explicit cConsoleInput(cHandlers handlers);
  ~cConsoleInput();
  cConsoleInput(const cConsoleInput&) = delete;
  cConsoleInput& operator=(const cConsoleInput&) = delete;

private:
  void run();

  cHandlers m_handlers;
  int m_anWakePipe[2] = {-1, -1};
  int m_nSignalFd = -1;
  std::thread m_thread;
};

}  // namespace Brenlow::Streamer::Tool
