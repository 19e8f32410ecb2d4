#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Brenlow::Streamer::Tool::Cues {

// The fixed header of an RTP packet and what follows it, read from a borrowed datagram.
class cRtpHeader {
public:
  static constexpr size_t smk_nFixedSize = 12;

  // nullopt for a datagram that is not RTP version 2 or is shorter than its header says.
  static std::optional<cRtpHeader> Read(std::span<const uint8_t> aDatagram) noexcept;

  uint16_t get_Sequence() const noexcept { return m_nSequence; }
  uint8_t get_PayloadType() const noexcept { return m_nPayloadType; }
  // The payload: after the CSRCs and the header extension, before the padding.
  std::span<const uint8_t> get_Payload() const noexcept { return m_aPayload; }

private:
  uint16_t m_nSequence = 0;
  uint8_t m_nPayloadType = 0;
  std::span<const uint8_t> m_aPayload;
};

}  // namespace Brenlow::Streamer::Tool::Cues
