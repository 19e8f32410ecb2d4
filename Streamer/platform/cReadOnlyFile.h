#pragma once

#include <cstdint>
#include <span>
#include <string>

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
  std::string m_sFileName;
  int m_nFd = -1;
  int64_t m_nPosition = 0;
};

}  // namespace Brenlow::Streamer
