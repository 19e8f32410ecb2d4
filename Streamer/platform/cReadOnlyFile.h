#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Brenlow::Streamer {

// A regular file opened for reading only. Move-only; closes on destruction.
// One thread at a time.
class cReadOnlyFile {
public:
  // Opens the file; cFileNotFoundError when it is missing, cIOError when it cannot be opened
  // or is not a regular file (a folder, a FIFO).
  explicit cReadOnlyFile(std::string sFileName);
  cReadOnlyFile(cReadOnlyFile&& other) noexcept;
  cReadOnlyFile& operator=(cReadOnlyFile&& other) noexcept;
  cReadOnlyFile(const cReadOnlyFile&) = delete;
  cReadOnlyFile& operator=(const cReadOnlyFile&) = delete;
  ~cReadOnlyFile();

  // From now on reads whole blocks of nBytes ahead and serves the reads from them: a read
  // per block instead of a read per call, for a file nobody changes while it is read (what was
  // read ahead is what the later reads see). 0, the default: every Read reads the file itself.
  void set_ReadAhead(size_t nBytes);

  // Reads until the buffer is full or the file ends; returns the count read. cIOError on failure.
  size_t Read(std::span<uint8_t> aBuffer);

  // Moves the position by a signed offset from where it stands; cIOError before the start.
  void Seek(int64_t nOffset);

  // The byte offset of the current position.
  int64_t Position() const;

  // The name the file was opened with.
  const std::string& FullName() const noexcept { return m_sFileName; }

  bool IsOpen() const noexcept { return m_nFd >= 0; }
  void Close() noexcept;

private:
  // From the descriptor, as often as it takes; bAdvancePosition: the caller's position follows.
  size_t readFile(std::span<uint8_t> aBuffer, bool bAdvancePosition);

  std::string m_sFileName;
  int m_nFd = -1;
  int64_t m_nPosition = 0;     // of the next byte Read gives
  std::vector<uint8_t> m_aAhead;  // the read-ahead block; [m_nAheadUsed, m_nAheadEnd) not given yet
  size_t m_nAheadUsed = 0;
  size_t m_nAheadEnd = 0;
};

}  // namespace Brenlow::Streamer
