#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

class cLogQueue;

// Writes whole lines to standard error for several threads; when standard error is a terminal
// it keeps one line below them for the status or, while the operator types, the typed text, so
// that neither runs into the other or into a line written meanwhile. Safe from any thread.
class cStderrWriter {
public:
  cStderrWriter();

  bool get_IsTerminal() const noexcept { return m_bTerminal; }

  // Writes one line (a line end is added): through the queue while one is set, else at once.
  void WriteLine(std::string_view sLine);
  // Writes one line at once, waiting for standard error: for the queue's worker.
  void WriteLineNow(std::string_view sLine);

  // While set, WriteLine hands its lines to the queue, whose worker writes them with
  // WriteLineNow: every line of the program in one order, and no thread that writes one waits
  // on standard error. nullptr writes at once again; the queue must outlive its being set.
  void set_Queue(cLogQueue* pQueue) noexcept { m_pQueue.store(pQueue, std::memory_order_release); }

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
  std::atomic<cLogQueue*> m_pQueue{nullptr};
  std::string m_sStatus;  // guarded by m_mutex
  std::string m_sTyped;   // guarded by m_mutex
  bool m_bBottomShown = false;
};

}  // namespace Brenlow::Streamer::Tool
