/*
 * Collects packets in memory and puts them out with write(2), keeping a regular file's length on
 * packet boundaries. The constructor settles the descriptor and the starting size; after that
 * Append only grows the buffer, and bytes leave in Flush alone, which Close also calls first.
 * Flush and the constructor share m_nFileSize, the offset from which a cut-back is worked out.
 * Every failure is thrown as std::runtime_error, and a failed Flush leaves the buffer empty.
 */
#include "tools/streamer/output/cFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

cFileWriter::cFileWriter(std::string sPath, bool bAppend, size_t nPacketSize,
                         const std::function<void(const std::string&)>& warn)
    : m_sPath(std::move(sPath)), m_nPacketSize(nPacketSize) {
  if (m_sPath.empty()) {
    m_nFd = STDOUT_FILENO;
    return;
  }
  m_nFd = ::open(m_sPath.c_str(), O_WRONLY | O_CREAT | (bAppend ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0666);
  if (m_nFd < 0) throw std::runtime_error("cannot open output file " + m_sPath + ": " + std::strerror(errno));
  m_bOwnsFd = true;
  struct stat status {};
  if (::fstat(m_nFd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  m_bRegularFile = true;
  m_nFileSize = static_cast<uint64_t>(status.st_size);
  if (m_nPacketSize == 0 || m_nFileSize % m_nPacketSize == 0) return;
  // With 188-byte packets, a file of 1000 bytes ends 60 bytes into its sixth packet, so nWhole is
  // 940.
  const uint64_t nWhole = m_nFileSize - m_nFileSize % m_nPacketSize;
  if (::ftruncate(m_nFd, static_cast<off_t>(nWhole)) != 0) {
    // close may overwrite errno, so it is saved first. The descriptor is closed by hand because a
    // constructor that throws gets no destructor call.
    const int nErrno = errno;
    ::close(m_nFd);
    m_nFd = -1;
    throw std::runtime_error("output file " + m_sPath + " ends inside a packet and cannot be cut back: " +
                             std::strerror(nErrno));
  }
  if (warn)
    warn("streamer: output file " + m_sPath + " ended " + std::to_string(m_nFileSize - nWhole) +
         " bytes into a packet (a write cut short before); cut back to its last whole packet");
  m_nFileSize = nWhole;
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
      // A write that returns 0 sets no errno, so EIO stands in for it.
      const int nErrno = n < 0 ? errno : EIO;
      // What did not go out is dropped, so a later flush does not repeat a part of it, and a
      // packet cut short is taken back, so the file stays on the packets' grid.
      if (m_bRegularFile) {
        // With 188-byte packets and 500 bytes out, nKept is 376. Without a packet size nothing
        // tells where a packet ends, so this flush's whole output is taken back. If ftruncate
        // fails, nDone stays and the size counts the partial packet.
        const size_t nKept = m_nPacketSize > 0 ? nDone - nDone % m_nPacketSize : 0;
        if (nKept != nDone && ::ftruncate(m_nFd, static_cast<off_t>(m_nFileSize + nKept)) == 0) nDone = nKept;
        m_nFileSize += nDone;
      }
      m_aBuffer.clear();
      throw std::runtime_error("cannot write " + Describe() + ": " + std::strerror(nErrno));
    }
    nDone += static_cast<size_t>(n);
  }
  m_nFileSize += nDone;
  m_aBuffer.clear();
}

void cFileWriter::Close() {
  if (m_nFd < 0) return;
  Flush();
  if (m_bOwnsFd) {
    const int nFd = m_nFd;
    // Cleared before the close, so that neither the destructor nor a second Close closes the same
    // descriptor again when this one fails. If Flush threw above, m_nFd is still set and the
    // destructor closes it.
    m_nFd = -1;
    if (::close(nFd) != 0) throw std::runtime_error("cannot write " + Describe() + ": " + std::strerror(errno));
  }
  // Standard output stays open for the process; only this writer counts as closed, and a later
  // Flush throws.
  m_nFd = -1;
}

}  // namespace Brenlow::Streamer::Tool
