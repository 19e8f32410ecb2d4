/*
 * Picks a channel's sink from the scheme of its output setting and passes packets on to it,
 * counting failures. Construction either yields an open sink or throws, so the later calls use the
 * sink without a null check. A failed write is counted and reaches the caller, while a failed
 * flush is only counted.
 */
#include "tools/streamer/serve/channelOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// A file appended to and flushed after every write, so what went to air is on disk when the
// process dies.
class cAppendFileSink final : public IOutputSink {
public:
  explicit cAppendFileSink(std::filesystem::path file) : m_file(std::move(file)) {
    m_pFile = std::fopen(m_file.c_str(), "ab");
    if (!m_pFile) throw std::runtime_error("cannot open output file " + m_file.string() + ": " + std::strerror(errno));
  }
  ~cAppendFileSink() override {
    if (m_pFile) std::fclose(m_pFile);
  }
  void Write(std::span<const uint8_t> aPacket) override {
    // Held over both the write and the flush, so packets from several threads land whole, one
    // after another.
    std::scoped_lock lock(m_mutex);
    if (std::fwrite(aPacket.data(), 1, aPacket.size(), m_pFile) != aPacket.size() || std::fflush(m_pFile) != 0)
      throw std::runtime_error("cannot write " + m_file.string() + ": " + std::strerror(errno));
  }
  // Only flushes: the handle stays open until the destructor, so writes may follow, as they must
  // when one play ends and another starts.
  void Close() override {
    std::scoped_lock lock(m_mutex);
    if (std::fflush(m_pFile) != 0) throw std::runtime_error("cannot write " + m_file.string() + ": " + std::strerror(errno));
  }
  std::string Describe() const override { return m_file.string(); }

private:
  std::mutex m_mutex;
  const std::filesystem::path m_file;
  std::FILE* m_pFile = nullptr;
};

std::unique_ptr<IOutputSink> openSink(const cChannelConfig& config) {
  if (config.sOutput.starts_with("file:")) return std::make_unique<cAppendFileSink>(config.sOutput.substr(5));
  if (config.sOutput.starts_with("udp://")) {
    std::string sTarget = config.sOutput.substr(6);
    sTarget = sTarget.substr(0, sTarget.find('?'));
    return std::make_unique<cUdpSink>(sTarget, config.eKind == eBackend::eMpeg ? 7 : 1);
  }
  throw std::runtime_error("output " + config.sOutput + " is not supported yet");
}

}  // namespace

cChannelOutput::cChannelOutput(const cChannelConfig& config) : m_pSink(openSink(config)) {}

cChannelOutput::~cChannelOutput() = default;

void cChannelOutput::Packet(std::span<const uint8_t> aPacket) {
  try {
    m_pSink->Write(aPacket);
  } catch (const std::exception&) {
    m_nSendErrors.fetch_add(1);
    throw;
  }
}

void cChannelOutput::Flush() {
  try {
    m_pSink->Close();
  } catch (const std::exception&) {
    // Not rethrown, so an error here shows only in the count.
    m_nSendErrors.fetch_add(1);
  }
}

std::string cChannelOutput::Describe() const { return m_pSink->Describe(); }

}  // namespace Brenlow::Streamer::Tool::Serve
