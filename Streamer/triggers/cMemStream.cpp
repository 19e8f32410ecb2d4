#include "Streamer/triggers/cMemStream.h"

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

namespace {

constexpr uint64_t lowBits(int nBits) noexcept { return (uint64_t{1} << nBits) - 1; }

void checkBitCount(int nBits) {
  if (nBits < 0 || nBits > 32) {
    throw cArgumentError("A stream field has 0 to 32 bits.");
  }
}

}  // namespace

// The cursor is m_nPosition * 8 + m_nBufferedBits bits into the buffer; m_nCache holds the
// low m_nBufferedBits bits of the byte at m_nPosition as the stream sees it, so reads and
// writes may follow each other at any bit.

cMemStream::cMemStream(std::span<uint8_t> aBuffer, size_t nStart)
    : cMemStream(std::span<const uint8_t>(aBuffer), nStart) {
  m_pWrite = aBuffer.data();
}

cMemStream::cMemStream(std::span<const uint8_t> aBuffer, size_t nStart)
    : m_aRead(aBuffer), m_nStart(nStart), m_nPosition(nStart) {
  if (nStart > aBuffer.size()) {
    throw cArgumentError("The stream starts beyond the end of its buffer.");
  }
}

void cMemStream::WriteBits(uint32_t nValue, int nBits) {
  checkBitCount(nBits);
  // An empty writable buffer has no data pointer either; it refuses every field by its size.
  if (m_pWrite == nullptr && !m_aRead.empty()) {
    throw cInvalidOperationError("The stream is read-only.");
  }
  if (nBits > static_cast<int64_t>((m_aRead.size() - m_nPosition) * 8) - m_nBufferedBits) {
    throw cArgumentError("The stream field does not fit in its buffer.");
  }
  uint64_t nCache = m_nCache | ((nValue & lowBits(nBits)) << m_nBufferedBits);
  int nPending = m_nBufferedBits + nBits;
  while (nPending >= 8) {
    m_pWrite[m_nPosition++] = static_cast<uint8_t>(nCache);
    nCache >>= 8;
    nPending -= 8;
  }
  m_nCache = nCache;
  m_nBufferedBits = nPending;
}

void cMemStream::Flush() {
  if (m_pWrite == nullptr || m_nBufferedBits == 0) {
    return;
  }
  // The bits of the byte beyond the cursor keep their value, so the cursor need not move.
  const auto nKeep = static_cast<uint8_t>(~lowBits(m_nBufferedBits));
  m_pWrite[m_nPosition] =
      static_cast<uint8_t>((m_pWrite[m_nPosition] & nKeep) | static_cast<uint8_t>(m_nCache));
}

uint32_t cMemStream::ReadBits(int nBits) {
  checkBitCount(nBits);
  if (nBits > static_cast<int64_t>((m_aRead.size() - m_nPosition) * 8) - m_nBufferedBits) {
    throw cArgumentError("The stream field reaches beyond the end of its buffer.");
  }
  if (nBits == 0) {
    return 0;
  }
  Flush();
  const int nSpan = m_nBufferedBits + nBits;
  uint64_t nBytes = 0;
  for (int nShift = 0; nShift < nSpan; nShift += 8) {
    nBytes |= uint64_t{m_aRead[m_nPosition + static_cast<size_t>(nShift / 8)]} << nShift;
  }
  const auto nValue = static_cast<uint32_t>((nBytes >> m_nBufferedBits) & lowBits(nBits));
  m_nPosition += static_cast<size_t>(nSpan / 8);
  m_nBufferedBits = nSpan % 8;
  m_nCache = m_nBufferedBits == 0 ? 0 : m_aRead[m_nPosition] & lowBits(m_nBufferedBits);
  return nValue;
}

}  // namespace Brenlow::Streamer
