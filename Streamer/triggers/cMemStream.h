#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Brenlow::Streamer {

// A bit stream over a borrowed byte buffer: fields of 8, 16 and 32 bits at consecutive
// positions, bits packed least significant first, so whole-byte fields are little-endian.
// Every access stays inside the buffer (cArgumentError otherwise). One thread at a time.
class cMemStream {
public:
  // A stream that reads and writes aBuffer from nStart on.
  explicit cMemStream(std::span<uint8_t> aBuffer, size_t nStart = 0);
  // A stream that only reads.
  explicit cMemStream(std::span<const uint8_t> aBuffer, size_t nStart = 0);

  void WriteBits(uint32_t nValue, int nBits);
  void Write8(uint8_t nValue) { WriteBits(nValue, 8); }
  void Write16(uint16_t nValue) { WriteBits(nValue, 16); }
  void Write32(uint32_t nValue) { WriteBits(nValue, 32); }
  // Puts the buffered bits into the buffer; a writer's last bytes are there only after it.
  void Flush();

  uint32_t ReadBits(int nBits);
  uint8_t Read8() { return static_cast<uint8_t>(ReadBits(8)); }
  uint16_t Read16() { return static_cast<uint16_t>(ReadBits(16)); }
  uint32_t Read32() { return ReadBits(32); }

  // The byte offset of the next whole byte to be read or written.
  size_t get_Position() const noexcept { return m_nPosition; }
  size_t get_Start() const noexcept { return m_nStart; }

private:
  std::span<const uint8_t> m_aRead;
  uint8_t* m_pWrite = nullptr;
  size_t m_nStart;
  size_t m_nPosition;
  int m_nBufferedBits = 0;
  uint64_t m_nCache = 0;
};

}  // namespace Brenlow::Streamer
