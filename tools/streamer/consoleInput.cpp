/*
 * Feeds console lines and stop signals to handlers from one thread that waits on three
 * descriptors: a wake pipe, a signalfd and standard input. The signals reach the signalfd reliably
 * only while they are blocked in every thread, so a cBlockedStopSignals has to exist before other
 * threads start. The destructor ends the thread through the pipe.
 */
#include "tools/streamer/consoleInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

namespace {

constexpr size_t knMaxLine = 4096;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

cBlockedStopSignals::cBlockedStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

cBlockedStopSignals::~cBlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

cConsoleInput::cConsoleInput(cHandlers handlers) : m_handlers(std::move(handlers)) {
  if (::pipe2(m_anWakePipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  const sigset_t set = stopSignals();
  // Should this fail, the descriptor stays -1, which poll skips: commands still work, signals go
  // unreported.
  m_nSignalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  m_thread = std::thread([this] { run(); });
}

cConsoleInput::~cConsoleInput() {
  const char c = 'x';
  [[maybe_unused]] const ssize_t n = ::write(m_anWakePipe[1], &c, 1);
  // Joined before the descriptors close, since run() polls them. A handler must not destroy this
  // object: it would be joining its own thread.
  if (m_thread.joinable()) m_thread.join();
  if (m_nSignalFd >= 0) ::close(m_nSignalFd);
  ::close(m_anWakePipe[0]);
  ::close(m_anWakePipe[1]);
}

void cConsoleInput::run() {
  std::string sPending;
  bool bInputOpen = true;
  while (true) {
    pollfd aFds[3] = {{m_anWakePipe[0], POLLIN, 0}, {m_nSignalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t nFds = bInputOpen ? 3 : 2;
    if (::poll(aFds, nFds, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (aFds[0].revents) return;
    if (m_nSignalFd >= 0 && (aFds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(m_nSignalFd, &info, sizeof info) > 0 && m_handlers.onSignal) m_handlers.onSignal();
    }
    if (!bInputOpen || !aFds[2].revents) continue;
    char aBuffer[1024];
    // A closed standard input shows as POLLNVAL and is treated as the end of input.
    const ssize_t nRead = (aFds[2].revents & POLLNVAL) ? 0 : ::read(STDIN_FILENO, aBuffer, sizeof aBuffer);
    if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (nRead <= 0) {
      // From here poll leaves standard input out; at its end it would stay ready and the loop
      // would spin.
      bInputOpen = false;
      // Text after the last newline still counts as a line, and comes before onClosed.
      if (!sPending.empty() && m_handlers.onLine) m_handlers.onLine(std::move(sPending));
      sPending.clear();
      if (m_handlers.onClosed) m_handlers.onClosed();
      continue;
    }
    sPending.append(aBuffer, static_cast<size_t>(nRead));
    for (size_t nEnd; (nEnd = sPending.find('\n')) != std::string::npos;) {
      std::string sLine = sPending.substr(0, nEnd);
      sPending.erase(0, nEnd + 1);
      if (m_handlers.onLine) m_handlers.onLine(std::move(sLine));
    }
    // A line this long is no command; it is passed on to be refused.
    if (sPending.size() > knMaxLine) {
      if (m_handlers.onLine) m_handlers.onLine(std::move(sPending));
      sPending.clear();
    }
  }
}

}  // namespace Brenlow::Streamer::Tool
