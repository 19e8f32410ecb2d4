#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/streamer/output/IPacketWriter.h"

namespace Brenlow::Streamer::Tool {

// A file (replaced when it exists), a FIFO or standard output, written with write(2) from a
// buffer of its own, so that every flush reaches a reader at once. A file never holds part of a
// packet: a write cut short (a full disk) is taken back to the last whole packet, and a file
// appended to that ends inside one (cut short by an earlier program) is first cut back to its
// last whole packet, which warn tells.
class cFileWriter final : public IPacketWriter {
public:
  // An empty path is standard output; bAppend keeps what the file holds; nPacketSize is the size of
  // every packet (0: packets of any size, whole runs kept whole). std::runtime_error naming the
  // file when it cannot be opened.
  explicit cFileWriter(std::string sPath, bool bAppend = false, size_t nPacketSize = 0,
                       const std::function<void(const std::string&)>& warn = {});
  ~cFileWriter() override;
  cFileWriter(const cFileWriter&) = delete;
  cFileWriter& operator=(const cFileWriter&) = delete;

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override { return m_aBuffer.size(); }
  void Flush() override;
  void Close() override;
  std::string Describe() const override { return m_sPath.empty() ? "standard output" : m_sPath; }

private:
  const std::string m_sPath;
  const size_t m_nPacketSize;
  int m_nFd = -1;
  bool m_bOwnsFd = false;
  bool m_bRegularFile = false;  // one that a cut-short write can be taken back in
  uint64_t m_nFileSize = 0;     // of a regular file: whole packets only
  std::vector<uint8_t> m_aBuffer;
};

}  // namespace Brenlow::Streamer::Tool
