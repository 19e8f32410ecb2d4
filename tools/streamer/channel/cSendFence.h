#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace Brenlow::Streamer::Tool {

// The instant, on this machine's monotonic clock, after which a channel's packets must not leave:
// a cluster node's lease can have lapsed by then, and another node may be on air. Open for ever
// unless set; checked before every burst, so it is one atomic and never waits.
class cSendFence {
public:
  using tClock = std::chrono::steady_clock;

  void SendUntil(tClock::time_point deadline) noexcept {
    m_nDeadline.store(deadline.time_since_epoch().count(), std::memory_order_release);
  }
  void Open() noexcept { m_nDeadline.store(kOpen, std::memory_order_release); }
  void Shut() noexcept { m_nDeadline.store(std::numeric_limits<int64_t>::min(), std::memory_order_release); }

  bool Admits(tClock::time_point now = tClock::now()) const noexcept {
    return now.time_since_epoch().count() < m_nDeadline.load(std::memory_order_acquire);
  }
  bool get_IsOpen() const noexcept { return m_nDeadline.load(std::memory_order_acquire) == kOpen; }

private:
  static constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
  std::atomic<int64_t> m_nDeadline{kOpen};
};

}  // namespace Brenlow::Streamer::Tool
