#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// Writes whole lines to standard error for several threads; when standard error is a
// terminal it keeps a status line below them. Safe from any thread.
class cStderrWriter {
public:
  cStderrWriter();

  bool get_IsTerminal() const noexcept { return m_bTerminal; }

  // Writes one line (a line end is added).
  void WriteLine(std::string_view sLine);

  // Replaces the status line; does nothing unless standard error is a terminal.
  void SetStatus(std::string sStatus);
  void ClearStatus();

private:
  void eraseStatusLocked();
  void drawStatusLocked();

  std::mutex m_mutex;
  const bool m_bTerminal;
  std::string m_sStatus;  // guarded by m_mutex
  bool m_bStatusShown = false;
};

}  // namespace Brenlow::Streamer::Tool
