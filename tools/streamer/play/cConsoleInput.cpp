/*
 * Runs one thread that polls a wake pipe, a signal descriptor and standard input. Input goes
 * through takeTyped while the terminal is out of line mode, and through takeLines otherwise; both
 * hand finished lines to onLine, and the unfinished rest stays in run's sPending between reads.
 * The destructor wakes and joins the thread before it restores the terminal and closes the
 * descriptors, since the thread uses them all.
 */
#include "tools/streamer/play/cConsoleInput.h"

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
constexpr char kcErase = 0x7F;
constexpr char kcBackspace = 0x08;
constexpr char kcKillLine = 0x15;  // Ctrl-U
constexpr char kcEndOfInput = 0x04;  // Ctrl-D

// A background process that changes terminal settings is normally stopped by SIGTTOU, so the
// foreground group is checked first.
bool ownsTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

}  // namespace


cConsoleInput::cConsoleInput(cHandlers handlers, cStderrWriter* pWriter) : m_handlers(std::move(handlers)), m_pWriter(pWriter) {
  if (::pipe2(m_anWakePipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  const sigset_t set = stopSignals();
  m_nSignalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (m_pWriter && m_pWriter->get_IsTerminal() && ownsTerminal()) {
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) == 0) {
      // Doubles as the mode flag: it is reset if the change below fails, and the input is then
      // read as plain lines.
      m_savedTerminal = settings;
      // Signals (Ctrl-C) stay with the terminal; only the line editing and the echo move here.
      settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      // A read returns as soon as one byte is there, with no timer.
      settings.c_cc[VMIN] = 1;
      settings.c_cc[VTIME] = 0;
      if (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) m_savedTerminal.reset();
    }
  }
  // Started last, because run uses the members set above.
  m_thread = std::thread([this] { run(); });
}

cConsoleInput::~cConsoleInput() {
  const char c = 'x';
  [[maybe_unused]] const ssize_t n = ::write(m_anWakePipe[1], &c, 1);
  if (m_thread.joinable()) m_thread.join();
  if (m_savedTerminal) {
    m_pWriter->SetTyped({});
    ::tcsetattr(STDIN_FILENO, TCSANOW, &*m_savedTerminal);
  }
  if (m_nSignalFd >= 0) ::close(m_nSignalFd);
  ::close(m_anWakePipe[0]);
  ::close(m_anWakePipe[1]);
}

// Leaves an unfinished line for the next read: "a\nb\nc" hands on "a" and "b" and keeps "c".
void cConsoleInput::takeLines(std::string& sPending) {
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

bool cConsoleInput::takeTyped(const char* pBytes, size_t nBytes, std::string& sTyped) {
  for (size_t n = 0; n < nBytes; ++n) {
    const char c = pBytes[n];
    if (c == '\r' || c == '\n') {
      std::string sLine = std::move(sTyped);
      sTyped.clear();
      m_pWriter->WriteTypedLine(sLine);  // what was typed stays above, as a terminal would keep it
      if (m_handlers.onLine) m_handlers.onLine(std::move(sLine));
      continue;
    }
    // Ctrl-D within a line falls through to the last test, which drops it as a control character.
    if (c == kcEndOfInput && sTyped.empty()) return false;
    if (c == kcErase || c == kcBackspace) {
      // One character, however many bytes of UTF-8 it took.
      while (!sTyped.empty() && (static_cast<unsigned char>(sTyped.back()) & 0xC0) == 0x80) sTyped.pop_back();
      // Removes the lead byte, or a plain ASCII character: for C3 A9 the loop takes A9 and this
      // takes C3.
      if (!sTyped.empty()) sTyped.pop_back();
    } else if (c == kcKillLine) {
      sTyped.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && sTyped.size() < knMaxLine) {
      sTyped += c;
    }
  }
  m_pWriter->SetTyped(sTyped);
  return true;
}

void cConsoleInput::run() {
  std::string sPending;
  bool bInputOpen = true;
  while (true) {
    // poll skips a negative descriptor, so a failed signalfd leaves the other two working.
    pollfd aFds[3] = {{m_anWakePipe[0], POLLIN, 0}, {m_nSignalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // At the end of input, standard input would report ready again at once; leaving it out keeps
    // the loop from spinning.
    const nfds_t nFds = bInputOpen ? 3 : 2;
    if (::poll(aFds, nFds, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (aFds[0].revents) return;
    if (m_nSignalFd >= 0 && (aFds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      // Takes one signal per pass; another one pending makes the next poll return at once.
      if (::read(m_nSignalFd, &info, sizeof info) > 0 && m_handlers.onSignal) m_handlers.onSignal();
    }
    if (!bInputOpen || !aFds[2].revents) continue;
    char aBuffer[1024];
    const ssize_t nRead = (aFds[2].revents & POLLNVAL) ? 0 : ::read(STDIN_FILENO, aBuffer, sizeof aBuffer);
    if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    const bool bTyped = m_savedTerminal && nRead > 0 && takeTyped(aBuffer, static_cast<size_t>(nRead), sPending);
    if (bTyped) continue;
    // On the terminal this point means that takeTyped saw Ctrl-D or the read gave nothing;
    // otherwise only a failed or empty read ends the input.
    if (nRead <= 0 || m_savedTerminal) {
      bInputOpen = false;
      // A last line without a newline still counts, and is handed on before onClosed.
      if (!sPending.empty() && m_handlers.onLine) m_handlers.onLine(std::move(sPending));
      sPending.clear();
      if (m_savedTerminal) m_pWriter->SetTyped({});
      if (m_handlers.onClosed) m_handlers.onClosed();
      continue;
    }
    sPending.append(aBuffer, static_cast<size_t>(nRead));
    takeLines(sPending);
  }
}

}  // namespace Brenlow::Streamer::Tool
