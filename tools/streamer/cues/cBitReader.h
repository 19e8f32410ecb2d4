#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Brenlow::Streamer::Tool::Cues {

// Reads big-endian bit fields of up to 64 bits from a borrowed byte view, most significant bit
// first. A read past the end yields zero and marks the reader overrun for good, so a parser
// reads a whole structure and checks once, never reading out of bounds.
class cBitReader {
public:
  explicit cBitReader(std::span<const uint8_t> aBytes) noexcept : m_a(aBytes) {}

  uint64_t Bits(unsigned nBits) noexcept;
  bool Flag() noexcept { return Bits(1) != 0; }
  uint8_t U8() noexcept { return static_cast<uint8_t>(Bits(8)); }
  uint16_t U16() noexcept { return static_cast<uint16_t>(Bits(16)); }
  uint32_t U32() noexcept { return static_cast<uint32_t>(Bits(32)); }
  void Skip(size_t nBits) noexcept;
  // Whole bytes from a byte boundary; empty and overrun when fewer remain.
  std::span<const uint8_t> Bytes(size_t nBytes) noexcept;

  bool IsOverrun() const noexcept { return m_bOverrun; }
  // Whole bytes read so far (the offset of the next byte when aligned).
  size_t ByteOffset() const noexcept { return m_nBit / 8; }
  size_t RemainingBytes() const noexcept { return m_nBit / 8 < m_a.size() ? m_a.size() - m_nBit / 8 : 0; }

private:
  std::span<const uint8_t> m_a;
  size_t m_nBit = 0;
  bool m_bOverrun = false;
};

}  // namespace Brenlow::Streamer::Tool::Cues
