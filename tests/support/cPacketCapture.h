#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer {
class cClock;
}

namespace Brenlow::Streamer::Testing {

// Keeps a copy of every packet that reaches the output callback, with the clock's time.
class cPacketCapture {
public:
  struct cPacket {
    std::vector<uint8_t> aBytes;
    tUtcTime dtAt;
  };

  explicit cPacketCapture(std::shared_ptr<cClock> pClock = nullptr) : m_pClock(std::move(pClock)) {}

  // A callback for m_delegateSendPacketToOutput.
  std::function<void(std::span<const uint8_t>)> Callback();

  std::vector<cPacket> Packets() const;
  std::vector<std::vector<uint8_t>> Bytes() const;
  size_t Count() const;
  // Waits until at least n packets have arrived; false on time-out.
  bool WaitForCount(size_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(20)) const;
  void Clear();

  // Called after each packet is stored (for tests that block or inspect inside the callback).
  std::function<void(size_t nIndex)> m_onPacket;

private:
  std::shared_ptr<cClock> m_pClock;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<cPacket> m_aPackets;
  // Counts callbacks running now, to prove that two never overlap.
  int m_nInside = 0;

public:
  bool m_bOverlapSeen = false;
};

}  // namespace Brenlow::Streamer::Testing
