#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "Streamer/platform/tUtcTime.h"
#include "tools/streamer/cues/cCueOptions.h"

namespace Brenlow::Streamer::Tool::Cues {

// Places the programme's time (PCR at 27 MHz, PTS at 90 kHz) on the channel's clock. Each PCR is
// paired with the channel clock's time at its arrival; the offset between the two is taken as
// the smallest over a sliding window, the PCR that met the least delay on its way, so that
// network jitter only ever adds and is left out. A PCR that jumps against the arrival times
// (or carries the discontinuity indicator) starts the mapping anew. One thread.
class cProgrammeClock {
public:
  static constexpr uint64_t smk_nPcrModulus = (uint64_t{1} << 33) * 300;  // a 33-bit base and an extension below 300

  // What a PCR did to the mapping.
  enum class ePcr { eFirst, eContinued, eDiscontinuity, eJump };

  // Takes clockWindow and clockJumpLimit.
  explicit cProgrammeClock(const cCueOptions& options = {})
      : m_window(options.clockWindow), m_jumpLimit(options.clockJumpLimit) {}

  ePcr OnPcr(uint64_t nPcr, tUtcTime dtArrival, bool bDiscontinuity);
  // Forgets the mapping, as when the programme changes.
  void Reset();

  bool IsLocked() const noexcept { return m_nLastPcr.has_value(); }
  // The instant of a PTS (already adjusted by pts_adjustment), taken as the PTS nearest to the
  // last PCR modulo 2^33; nullopt before the first PCR.
  std::optional<tUtcTime> InstantOfPts(uint64_t nPts) const noexcept;
  // The current offset's spread in the window: how far the latest arrival lies behind the
  // fastest; a measure of the jitter.
  std::optional<tUtcTicks> get_Jitter() const noexcept;
  uint64_t get_Resets() const noexcept { return m_nResets; }

private:
  struct cSample {
    tUtcTime dtArrival;
    tUtcTicks offset;  // arrival minus the PCR's own time
  };

  const std::chrono::milliseconds m_window;
  const std::chrono::milliseconds m_jumpLimit;
  std::optional<uint64_t> m_nLastPcr;  // as received, modulo smk_nPcrModulus
  int64_t m_nUnwrapped = 0;            // the last PCR counted on from the mapping's first, 27 MHz
  tUtcTime m_dtLastArrival{};
  tUtcTicks m_lastOffset{};
  std::deque<cSample> m_aMinima;       // increasing offsets: the window's minimum first
  uint64_t m_nResets = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
