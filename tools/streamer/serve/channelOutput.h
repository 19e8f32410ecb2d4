#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tools/streamer/outputSinks.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve {

// Where one channel's packets go, open for the life of the service: a file (appended to, so a
// restarted service goes on where the stream stopped), or UDP datagrams. Packet is called by the
// library's threads; a failed write is counted and raised, which ends that play.
class cChannelOutput {
public:
  explicit cChannelOutput(const cChannelConfig& config);
  ~cChannelOutput();

  void Packet(std::span<const uint8_t> aPacket);
  // Writes out what is buffered; at a play's end and at shutdown.
  void Flush();
  std::string Describe() const;
  uint64_t get_SendErrors() const noexcept { return m_nSendErrors.load(); }

private:
  std::unique_ptr<IOutputSink> m_pSink;
  std::atomic<uint64_t> m_nSendErrors{0};
};

}  // namespace Brenlow::Streamer::Tool::Serve
