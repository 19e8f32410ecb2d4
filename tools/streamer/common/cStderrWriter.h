#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// Writes whole lines to standard error for several threads; when standard error is a terminal
// it keeps one line below them for the status or, while the operator types, the typed text, so
// that neither runs into the other or into a line written meanwhile. Safe from any thread.
class cStderrWriter {
public:
  cStderrWriter();

  bool get_IsTerminal() const noexcept { return m_bTerminal; }

  // Writes one line (a line end is added).
  void WriteLine(std::string_view sLine);

  // Replaces the status line; does nothing unless standard error is a terminal.
  void SetStatus(std::string sStatus);
  void ClearStatus();
  // What the operator has typed of a line so far, shown in place of the status while not empty.
  void SetTyped(std::string sTyped);
  // The typed line is done: it stays above as "> LINE" and the bottom line shows the status again.
  void WriteTypedLine(std::string_view sLine);

private:
  void eraseBottomLocked();
  void drawBottomLocked();

  std::mutex m_mutex;
  const bool m_bTerminal;
  std::string m_sStatus;  // guarded by m_mutex
  std::string m_sTyped;   // guarded by m_mutex
  bool m_bBottomShown = false;
};

}  // namespace Brenlow::Streamer::Tool
