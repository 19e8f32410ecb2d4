#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Brenlow::Streamer::Tool::Serve {

// How late modules went to air (sent - due), in seconds, as a Prometheus histogram. Observed by
// the send thread, read by the metrics page; lock-free.
class cLatenessHistogram {
public:
  static constexpr std::array<double, 11> smk_adBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1.0,  2.5};

  struct cSnapshot {
    std::array<uint64_t, smk_adBounds.size()> anCumulative{};  // count at or below each bound
    uint64_t nCount = 0;
    double dSum = 0;
  };

  // A module sent early counts as on time.
  void Observe(double dSeconds) noexcept;
  cSnapshot Snapshot() const noexcept;

private:
  std::array<std::atomic<uint64_t>, smk_adBounds.size() + 1> m_anBuckets{};  // the last: above every bound
  std::atomic<uint64_t> m_nSumMicros{0};
};

}  // namespace Brenlow::Streamer::Tool::Serve
