#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Brenlow::Streamer::Tool {

// The datagrams a sender holds between Append and Flush, in buffers kept from flush to flush,
// so that a steady stream allocates nothing.
class cDatagramQueue {
public:
  // A datagram of nHeader bytes for the caller to fill, followed by the packets; its header.
  std::span<uint8_t> Add(size_t nHeader, std::span<const uint8_t> aPackets) {
    if (m_nCount == m_aDatagrams.size()) m_aDatagrams.emplace_back();
    std::vector<uint8_t>& aDatagram = m_aDatagrams[m_nCount++];
    aDatagram.resize(nHeader + aPackets.size());
    std::copy(aPackets.begin(), aPackets.end(), aDatagram.begin() + static_cast<std::ptrdiff_t>(nHeader));
    m_nBytes += aDatagram.size();
    return std::span(aDatagram).first(nHeader);
  }
  size_t Count() const noexcept { return m_nCount; }
  size_t Bytes() const noexcept { return m_nBytes; }
  std::span<const uint8_t> operator[](size_t n) const noexcept { return m_aDatagrams[n]; }
  void Clear() noexcept {
    m_nCount = 0;
    m_nBytes = 0;
  }

private:
  std::vector<std::vector<uint8_t>> m_aDatagrams;  // the first m_nCount are queued
  size_t m_nCount = 0;
  size_t m_nBytes = 0;
};

}  // namespace Brenlow::Streamer::Tool
