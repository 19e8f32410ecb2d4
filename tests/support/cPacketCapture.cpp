/*
 * Records packets handed to a callback, each with the clock's time, and lets tests wait for a
 * number of them. It also notes whether two calls were ever in progress at once.
 */
#include "tests/support/cPacketCapture.h"

#include "Streamer/platform/cClock.h"

namespace Brenlow::Streamer::Testing {

// The returned function holds this object's address, so the capture must outlive it.
std::function<void(std::span<const uint8_t>)> cPacketCapture::Callback() {
  return [this](std::span<const uint8_t> aPacket) {
    size_t nIndex = 0;
    {
      std::scoped_lock lock(m_mutex);
      // A call that enters while another is still inside, its hook included, raises the count to
      // 2.
      if (++m_nInside > 1) m_bOverlapSeen = true;
      m_aPackets.push_back({{aPacket.begin(), aPacket.end()},
                            m_pClock ? m_pClock->Now() : tUtcTime{}});
      nIndex = m_aPackets.size() - 1;
    }
    m_cv.notify_all();
    // Leaves the callback on every path, a hook that throws included.
    struct cLeave {
      cPacketCapture& capture;
      ~cLeave() {
        std::scoped_lock lock(capture.m_mutex);
        --capture.m_nInside;
      }
    } leave{*this};
    // Runs without the mutex, so the hook may call Packets or Count, which lock it.
    if (m_onPacket) m_onPacket(nIndex);
  };
}

std::vector<cPacketCapture::cPacket> cPacketCapture::Packets() const {
  std::scoped_lock lock(m_mutex);
  return m_aPackets;
}

std::vector<std::vector<uint8_t>> cPacketCapture::Bytes() const {
  std::scoped_lock lock(m_mutex);
  std::vector<std::vector<uint8_t>> bytes;
  for (const auto& p : m_aPackets) bytes.push_back(p.aBytes);
  return bytes;
}

size_t cPacketCapture::Count() const {
  std::scoped_lock lock(m_mutex);
  return m_aPackets.size();
}

bool cPacketCapture::WaitForCount(size_t n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, realTimeout, [&] { return m_aPackets.size() >= n; });
}

void cPacketCapture::Clear() {
  std::scoped_lock lock(m_mutex);
  m_aPackets.clear();
}

}  // namespace Brenlow::Streamer::Testing
