/*
 * Wraps a POSIX descriptor for sequential reads and relative seeks, with an optional read-ahead
 * block. The caller's position is tracked apart from the descriptor's offset, which runs ahead by
 * the bytes of the block not given yet. Every path that drops such bytes must therefore set the
 * descriptor from the tracked position.
 */
#include "Streamer/platform/cReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Streamer/platform/errors.h"
#include "Streamer/platform/messages.h"
#include "Streamer/platform/paths.h"

namespace Brenlow::Streamer {
namespace {

static_assert(sizeof(off_t) == sizeof(int64_t), "file offsets must be 64-bit");

[[noreturn]] void throwIOError(std::string_view sWhat, const std::string& sFileName, int nErrno) {
  throw cIOError(formatMessage("{0} '{1}': {2}", sWhat, sFileName, std::strerror(nErrno)));
}

}  // namespace

cReadOnlyFile::cReadOnlyFile(std::string sFileName) : m_sFileName(std::move(sFileName)) {
  // Only the path to open is converted; messages keep the name as given.
  const std::string sPath = toFileSystemPath(m_sFileName);
  // Non-blocking, so that opening a FIFO does not wait for a writer before it can be refused.
  m_nFd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (m_nFd < 0) {
    const int nErrno = errno;
    if (nErrno == ENOENT || nErrno == ENOTDIR) {
      throw cFileNotFoundError(formatMessage("Could not find file '{0}'.", m_sFileName), m_sFileName);
    }
    throwIOError("Cannot open", m_sFileName, nErrno);
  }

  struct stat status {};
  if (::fstat(m_nFd, &status) != 0) {
    // Saved first, since the close may overwrite errno.
    const int nErrno = errno;
    // A constructor that throws gets no destructor call, so the descriptor must be closed here.
    Close();
    throwIOError("Cannot open", m_sFileName, nErrno);
  }
  if (!S_ISREG(status.st_mode)) {
    Close();
    throw cIOError(formatMessage("Cannot read '{0}': not a regular file", m_sFileName));
  }

  // The flag was needed only for the open; the other status flags are kept.
  const int nFlags = ::fcntl(m_nFd, F_GETFL);
  if (nFlags < 0 || ::fcntl(m_nFd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
    const int nErrno = errno;
    Close();
    throwIOError("Cannot open", m_sFileName, nErrno);
  }
}

// The source is left with descriptor -1, so its destructor closes nothing.
cReadOnlyFile::cReadOnlyFile(cReadOnlyFile&& other) noexcept
    : m_sFileName(std::move(other.m_sFileName)),
      m_nFd(std::exchange(other.m_nFd, -1)),
      m_nPosition(std::exchange(other.m_nPosition, 0)),
      m_aAhead(std::move(other.m_aAhead)),
      m_nAheadUsed(std::exchange(other.m_nAheadUsed, 0)),
      m_nAheadEnd(std::exchange(other.m_nAheadEnd, 0)) {}

cReadOnlyFile& cReadOnlyFile::operator=(cReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_sFileName = std::move(other.m_sFileName);
    m_nFd = std::exchange(other.m_nFd, -1);
    m_nPosition = std::exchange(other.m_nPosition, 0);
    m_aAhead = std::move(other.m_aAhead);
    m_nAheadUsed = std::exchange(other.m_nAheadUsed, 0);
    m_nAheadEnd = std::exchange(other.m_nAheadEnd, 0);
  }
  return *this;
}

cReadOnlyFile::~cReadOnlyFile() { Close(); }

void cReadOnlyFile::set_ReadAhead(size_t nBytes) {
  if (m_nAheadEnd > m_nAheadUsed) {
    // Back to where the caller stands, so nothing read ahead is lost or given twice.
    if (::lseek(m_nFd, static_cast<off_t>(m_nPosition), SEEK_SET) < 0) throwIOError("Cannot seek in", m_sFileName, errno);
  }
  // With 0 the block is empty, which is how Read knows to go straight to the file.
  m_aAhead.assign(nBytes, 0);
  m_aAhead.shrink_to_fit();
  m_nAheadUsed = m_nAheadEnd = 0;
}

size_t cReadOnlyFile::Read(std::span<uint8_t> aBuffer) {
  if (!IsOpen()) throw cIOError(formatMessage("Cannot read '{0}': the file is closed", m_sFileName));
  // Here the position follows each chunk, so after a failure it still counts the bytes that
  // arrived.
  if (m_aAhead.empty()) return readFile(aBuffer, true);
  size_t nDone = 0;
  while (nDone < aBuffer.size()) {
    if (m_nAheadUsed == m_nAheadEnd) {
      m_nAheadUsed = m_nAheadEnd = 0;
      try {
        // The position stays put, as these bytes are not the caller's yet. With a block of 4096, a
        // first Read of 100 leaves the descriptor at 4096 and the position at 100.
        m_nAheadEnd = readFile(m_aAhead, false);
      } catch (const cIOError&) {
        // A block half read is dropped; the descriptor goes back to where the caller stands.
        ::lseek(m_nFd, static_cast<off_t>(m_nPosition + static_cast<int64_t>(nDone)), SEEK_SET);
        // The bytes already copied count as read although the call throws; the block is empty by
        // now, so the next Read refills it from here.
        m_nPosition += static_cast<int64_t>(nDone);
        throw;
      }
      if (m_nAheadEnd == 0) break;
    }
    const size_t nTaken = std::min(aBuffer.size() - nDone, m_nAheadEnd - m_nAheadUsed);
    std::memcpy(aBuffer.data() + nDone, m_aAhead.data() + m_nAheadUsed, nTaken);
    m_nAheadUsed += nTaken;
    nDone += nTaken;
  }
  m_nPosition += static_cast<int64_t>(nDone);
  return nDone;
}

size_t cReadOnlyFile::readFile(std::span<uint8_t> aBuffer, bool bAdvancePosition) {
  // One read call on Linux transfers a little under 2 GiB at most, so larger buffers are filled in
  // pieces of up to 1 GiB.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  size_t nDone = 0;
  while (nDone < aBuffer.size()) {
    const size_t nWanted = std::min(aBuffer.size() - nDone, kMaxChunk);
    const ssize_t nRead = ::read(m_nFd, aBuffer.data() + nDone, nWanted);
    if (nRead < 0) {
      // A signal came before any byte was transferred, so the same read is repeated.
      if (errno == EINTR) continue;
      throwIOError("Cannot read", m_sFileName, errno);
    }
    if (nRead == 0) break;
    nDone += static_cast<size_t>(nRead);
    if (bAdvancePosition) m_nPosition += nRead;
  }
  return nDone;
}

void cReadOnlyFile::Seek(int64_t nOffset) {
  if (!IsOpen()) throw cIOError(formatMessage("Cannot seek in '{0}': the file is closed", m_sFileName));

  // The target counts from the caller's position, not the descriptor's: at position 100 with the
  // descriptor at 4096, Seek(20) goes to 120. A target past the end is accepted, and the next Read
  // then returns 0.
  int64_t nTarget = 0;
  if (__builtin_add_overflow(m_nPosition, nOffset, &nTarget)) throwIOError("Cannot seek in", m_sFileName, EOVERFLOW);
  if (nTarget < 0) throw cIOError("An attempt was made to move the position before the beginning of the stream.");
  if (::lseek(m_nFd, static_cast<off_t>(nTarget), SEEK_SET) < 0) throwIOError("Cannot seek in", m_sFileName, errno);
  // Changed only after lseek succeeds, so a refused seek leaves position and block usable.
  m_nPosition = nTarget;
  // What was read ahead no longer follows the position.
  m_nAheadUsed = m_nAheadEnd = 0;
}

int64_t cReadOnlyFile::Position() const { return m_nPosition; }

void cReadOnlyFile::Close() noexcept {
  if (m_nFd >= 0) {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    ::close(m_nFd);
    // Makes a second Close do nothing.
    m_nFd = -1;
  }
}

}  // namespace Brenlow::Streamer
