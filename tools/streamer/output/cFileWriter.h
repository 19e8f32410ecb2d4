#pragma once

#include <string>
#include <vector>

#include "tools/streamer/output/IPacketWriter.h"

namespace Brenlow::Streamer::Tool {

// A file (replaced when it exists), a FIFO or standard output, written with write(2) from a
// buffer of its own, so that every flush reaches a reader at once.
class cFileWriter final : public IPacketWriter {
public:
  // An empty path is standard output; bAppend keeps what the file holds. std::runtime_error naming
  // the file when it cannot be opened.
  explicit cFileWriter(std::string sPath, bool bAppend = false);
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
  int m_nFd = -1;
  bool m_bOwnsFd = false;
  std::vector<uint8_t> m_aBuffer;
};

}  // namespace Brenlow::Streamer::Tool
