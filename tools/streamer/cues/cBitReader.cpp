/*
 * Each read checks what remains before it moves, and a failed one leaves the position where it
 * was.
 */
#include "tools/streamer/cues/cBitReader.h"

namespace Brenlow::Streamer::Tool::Cues {

uint64_t cBitReader::Bits(unsigned nBits) noexcept {
  if (m_bOverrun || nBits > 64 || m_nBit + nBits > m_a.size() * 8) {
    m_bOverrun = true;
    return 0;
  }
  uint64_t nValue = 0;
  // Bit 10 of the view, for example, is in byte 1 and is shifted down by 7 - 2 = 5.
  for (unsigned n = 0; n < nBits; ++n, ++m_nBit) nValue = (nValue << 1) | ((m_a[m_nBit / 8] >> (7 - m_nBit % 8)) & 1U);
  return nValue;
}

void cBitReader::Skip(size_t nBits) noexcept {
  // Subtracting keeps a huge nBits from wrapping a sum; m_nBit never passes the end.
  if (m_bOverrun || nBits > m_a.size() * 8 - m_nBit) {
    m_bOverrun = true;
    return;
  }
  m_nBit += nBits;
}

std::span<const uint8_t> cBitReader::Bytes(size_t nBytes) noexcept {
  if (m_bOverrun || m_nBit % 8 != 0 || nBytes > RemainingBytes()) {
    m_bOverrun = true;
    return {};
  }
  const auto aBytes = m_a.subspan(m_nBit / 8, nBytes);
  m_nBit += nBytes * 8;
  return aBytes;
}

}  // namespace Brenlow::Streamer::Tool::Cues
