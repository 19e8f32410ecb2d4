#pragma once

#include "tools/streamer/cues/ICueInput.h"
#include "tools/streamer/common/cUniqueFd.h"
#include "tools/streamer/cues/cWakeEvent.h"

namespace Brenlow::Streamer::Tool::Cues {

// A UDP socket bound to the URL's address and port, joined to the group when the address is
// multicast (several channels may join one group and port); for rtp:// the RTP header is
// stripped from each datagram.
class cUdpCueInput final : public ICueInput {
public:
  // The receive buffer asked for when the URL gives none: a whole programme's stream may come,
  // and the reader must ride out a busy moment of the machine.
  static constexpr int32_t smk_nDefaultBufferBytes = 4 << 20;

  cUdpCueInput(const cCueSourceUrl& url, tCueLog log);

  std::optional<std::span<const uint8_t>> Receive(std::span<uint8_t> aBuffer) override;
  void Wake() noexcept override { m_wake.Signal(); }
  uint16_t get_LocalPort() const noexcept override { return m_nLocalPort; }

private:
  void join(const cCueSourceUrl& url, const void* pGroup, int nFamily);

  const std::string m_sUrl;
  const bool m_bRtp;
  tCueLog m_log;
  cUniqueFd m_socket;
  cWakeEvent m_wake;
  uint16_t m_nLocalPort = 0;
  bool m_bWarnedBadRtp = false;
  int m_nLastError = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
