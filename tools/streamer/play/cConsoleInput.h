#pragma once

#include <signal.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tools/streamer/common/cBlockedStopSignals.h"
#include "tools/streamer/common/cStderrWriter.h"

namespace Brenlow::Streamer::Tool {

// Reads operator commands from standard input, one per line, on a thread of its own, and
// reports SIGINT, SIGTERM and SIGHUP (blocked by cBlockedStopSignals). The end of the input is
// reported, never taken as a stop. The handlers run on that thread.
//
// When standard input and the writer's standard error are the terminal in the foreground, it
// echoes the typing itself, through the writer, so that the typed text and the status line
// share the bottom line instead of running into each other; backspace, Ctrl-U and Ctrl-D (on
// an empty line) work as usual, and the terminal's settings come back at the end.
class cConsoleInput {
public:
  struct cHandlers {
    std::function<void(std::string)> onLine;
    std::function<void()> onClosed;
    std::function<void()> onSignal;
  };

  explicit cConsoleInput(cHandlers handlers, cStderrWriter* pWriter = nullptr);
  ~cConsoleInput();
  cConsoleInput(const cConsoleInput&) = delete;
  cConsoleInput& operator=(const cConsoleInput&) = delete;

private:
  void run();
  // Typed bytes on the terminal; false once the operator ended the input.
  bool takeTyped(const char* pBytes, size_t nBytes, std::string& sTyped);
  void takeLines(std::string& sPending);

  cHandlers m_handlers;
  cStderrWriter* m_pWriter = nullptr;
  std::optional<termios> m_savedTerminal;  // set while the terminal echoes through the writer
  int m_anWakePipe[2] = {-1, -1};
  int m_nSignalFd = -1;
  std::thread m_thread;
};

}  // namespace Brenlow::Streamer::Tool
