/*
 * Writes whole lines to standard error and, on a terminal, keeps a redrawable line beneath them.
 * Output happens under m_mutex in a fixed order: erase the bottom line, write or change the text,
 * draw again, flush. The two Locked helpers rely on their caller holding that mutex. WriteLine is
 * the exception, as it may pass its text to the queue without locking.
 */
#include "tools/streamer/common/cStderrWriter.h"

#include <unistd.h>

#include <cstdio>

#include "tools/streamer/common/cLogQueue.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr std::string_view ksTypedPrompt = "> ";

}  // namespace

cStderrWriter::cStderrWriter() : m_bTerminal(::isatty(STDERR_FILENO) == 1) {}

void cStderrWriter::eraseBottomLocked() {
  // Stays false when standard error is not a terminal, so no escape sequence reaches a redirected
  // log.
  if (!m_bBottomShown) return;
  // Back to column 0, then erase to the end of the line.
  std::fputs("\r\033[K", stderr);
  m_bBottomShown = false;
}

void cStderrWriter::drawBottomLocked() {
  if (!m_bTerminal) return;
  if (!m_sTyped.empty()) {
    std::fwrite(ksTypedPrompt.data(), 1, ksTypedPrompt.size(), stderr);
    std::fputs(m_sTyped.c_str(), stderr);
  } else if (!m_sStatus.empty()) {
    std::fputs(m_sStatus.c_str(), stderr);
  } else {
    return;
  }
  m_bBottomShown = true;
}

void cStderrWriter::WriteLine(std::string_view sLine) {
  // Acquire pairs with the release store in set_Queue, so the queue's construction is visible
  // before Push uses it.
  if (cLogQueue* pQueue = m_pQueue.load(std::memory_order_acquire)) {
    pQueue->Push(sLine);
    return;
  }
  WriteLineNow(sLine);
}

void cStderrWriter::WriteLineNow(std::string_view sLine) {
  std::scoped_lock lock(m_mutex);
  eraseBottomLocked();
  std::fwrite(sLine.data(), 1, sLine.size(), stderr);
  std::fputc('\n', stderr);
  drawBottomLocked();
  std::fflush(stderr);
}

void cStderrWriter::WriteTypedLine(std::string_view sLine) {
  std::scoped_lock lock(m_mutex);
  eraseBottomLocked();
  // Must come before the redraw, or the finished text would be drawn again instead of the status.
  m_sTyped.clear();
  // Written directly even while a queue is set, so lines still queued can appear below it.
  std::fwrite(ksTypedPrompt.data(), 1, ksTypedPrompt.size(), stderr);
  std::fwrite(sLine.data(), 1, sLine.size(), stderr);
  std::fputc('\n', stderr);
  drawBottomLocked();
  std::fflush(stderr);
}

void cStderrWriter::SetStatus(std::string sStatus) {
  if (!m_bTerminal) return;
  std::scoped_lock lock(m_mutex);
  m_sStatus = std::move(sStatus);
  if (!m_sTyped.empty()) return;  // the typed text keeps the line
  eraseBottomLocked();
  drawBottomLocked();
  std::fflush(stderr);
}

void cStderrWriter::ClearStatus() {
  if (!m_bTerminal) return;
  std::scoped_lock lock(m_mutex);
  eraseBottomLocked();
  m_sStatus.clear();
  drawBottomLocked();
  std::fflush(stderr);
}

void cStderrWriter::SetTyped(std::string sTyped) {
  if (!m_bTerminal) return;
  std::scoped_lock lock(m_mutex);
  eraseBottomLocked();
  m_sTyped = std::move(sTyped);
  drawBottomLocked();
  std::fflush(stderr);
}

}  // namespace Brenlow::Streamer::Tool
