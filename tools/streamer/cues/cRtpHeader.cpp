#include "tools/streamer/cues/cRtpHeader.h"

#include "tools/streamer/cues/cBitReader.h"

namespace Brenlow::Streamer::Tool::Cues {

std::optional<cRtpHeader> cRtpHeader::Read(std::span<const uint8_t> aDatagram) noexcept {
  cBitReader bits(aDatagram);
  const auto nVersion = bits.Bits(2);         // version - 2 bits
  const bool bPadding = bits.Flag();          // padding - 1 bit
  const bool bExtension = bits.Flag();        // extension - 1 bit
  const auto nCsrcs = bits.Bits(4);           // CSRC count - 4 bits
  bits.Skip(1);                               // marker - 1 bit
  cRtpHeader header;
  header.m_nPayloadType = static_cast<uint8_t>(bits.Bits(7));  // payload type - 7 bits
  header.m_nSequence = bits.U16();            // sequence number - 16 bits
  bits.Skip(64);                              // timestamp - 32 bits, SSRC - 32 bits
  bits.Skip(32 * nCsrcs);                     // CSRC - 32 bits each
  if (bExtension) {
    bits.Skip(16);                            // profile-defined - 16 bits
    bits.Skip(32 * bits.U16());               // length - 16 bits, in 32-bit words
  }
  if (bits.IsOverrun() || nVersion != 2) return std::nullopt;
  std::span<const uint8_t> aPayload = aDatagram.subspan(bits.ByteOffset());
  if (bPadding) {
    // The last byte counts the padding, itself included.
    const size_t nPadding = aDatagram.back();
    if (nPadding == 0 || nPadding > aPayload.size()) return std::nullopt;
    aPayload = aPayload.first(aPayload.size() - nPadding);
  }
  header.m_aPayload = aPayload;
  return header;
}

}  // namespace Brenlow::Streamer::Tool::Cues
