/*
 * Collects packets in memory and writes them to a file or standard output when flushed. Append
 * only extends the buffer; Flush repeats write until all of it is out, since one call may take
 * just a part, and throws on failure. Close flushes first, and closes only a descriptor that the
 * constructor opened.
 */
#include "tools/streamer/output/cFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

cFileWriter::cFileWriter(std::string sPath, bool bAppend) : m_sPath(std::move(sPath)) {
  if (m_sPath.empty()) {
    m_nFd = STDOUT_FILENO;
    return;
  }
  m_nFd = ::open(m_sPath.c_str(), O_WRONLY | O_CREAT | (bAppend ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0666);
  if (m_nFd < 0) throw std::runtime_error("cannot open output file " + m_sPath + ": " + std::strerror(errno));
  m_bOwnsFd = true;
}

cFileWriter::~cFileWriter() {
  if (m_bOwnsFd && m_nFd >= 0) ::close(m_nFd);
}

void cFileWriter::Append(std::span<const uint8_t> aPackets, tUtcTime) {
  m_aBuffer.insert(m_aBuffer.end(), aPackets.begin(), aPackets.end());
}

void cFileWriter::Flush() {
  if (m_nFd < 0) throw std::runtime_error("output " + Describe() + " is closed");
  size_t nDone = 0;
  while (nDone < m_aBuffer.size()) {
    const ssize_t n = ::write(m_nFd, m_aBuffer.data() + nDone, m_aBuffer.size() - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int nErrno = n < 0 ? errno : EIO;
      // What did not go out is dropped, so a later flush does not repeat a part of it.
      m_aBuffer.clear();
      throw std::runtime_error("cannot write " + Describe() + ": " + std::strerror(nErrno));
    }
    nDone += static_cast<size_t>(n);
  }
  m_aBuffer.clear();
}

void cFileWriter::Close() {
  if (m_nFd < 0) return;
  Flush();
  if (m_bOwnsFd) {
    // Cleared before the call, so the destructor cannot close the same number twice. An error from
    // close is reported too, since some file systems tell of a failed write only then.
    const int nFd = m_nFd;
    m_nFd = -1;
    if (::close(nFd) != 0) throw std::runtime_error("cannot write " + Describe() + ": " + std::strerror(errno));
  }
  m_nFd = -1;
}

}  // namespace Brenlow::Streamer::Tool
