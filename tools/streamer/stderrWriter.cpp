/*
 * Shares standard error between finished lines and one status text. Under the mutex, a write first
 * erases the drawn status, then puts it back from m_sStatus, so lines scroll above it. Off a
 * terminal no status is stored or drawn.
 */
#include "tools/streamer/stderrWriter.h"

#include <unistd.h>

#include <cstdio>

namespace Brenlow::Streamer::Tool {

cStderrWriter::cStderrWriter() : m_bTerminal(::isatty(STDERR_FILENO) == 1) {}

void cStderrWriter::eraseStatusLocked() {
  if (!m_bStatusShown) return;
  std::fputs("\r\033[K", stderr);
  // m_sStatus is kept, so drawStatusLocked can bring the same text back after a line.
  m_bStatusShown = false;
}

void cStderrWriter::drawStatusLocked() {
  if (!m_bTerminal || m_sStatus.empty()) return;
  std::fputs(m_sStatus.c_str(), stderr);
  m_bStatusShown = true;
}

void cStderrWriter::WriteLine(std::string_view sLine) {
  std::scoped_lock lock(m_mutex);
  eraseStatusLocked();
  std::fwrite(sLine.data(), 1, sLine.size(), stderr);
  std::fputc('\n', stderr);
  drawStatusLocked();
  std::fflush(stderr);
}

void cStderrWriter::SetStatus(std::string sStatus) {
  if (!m_bTerminal) return;
  std::scoped_lock lock(m_mutex);
  eraseStatusLocked();
  m_sStatus = std::move(sStatus);
  drawStatusLocked();
  std::fflush(stderr);
}

void cStderrWriter::ClearStatus() {
  if (!m_bTerminal) return;
  std::scoped_lock lock(m_mutex);
  eraseStatusLocked();
  m_sStatus.clear();
  std::fflush(stderr);
}

}  // namespace Brenlow::Streamer::Tool
