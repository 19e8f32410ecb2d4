/*
 * Counts PCRs on across their wrap and keeps the offsets between arrival and count in a deque
 * whose front is the window's minimum. OnPcr does that work; InstantOfPts and get_Jitter read the
 * front, relying on m_nLastPcr being set only when a sample has been pushed.
 */
#include "tools/streamer/cues/cProgrammeClock.h"

#include "tools/streamer/cues/cSpliceInfo.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

constexpr int64_t kn27MHzPerTick = 27;  // with 10 ticks of 100 ns: 27 MHz to tUtcTicks is * 10 / 27
constexpr size_t knMaxSamples = 4096;   // a bound on the window for a stream that sends PCRs very often

tUtcTicks ticksOf27MHz(int64_t n) { return tUtcTicks{n * 10 / kn27MHzPerTick}; }

// a - b modulo m, as the signed difference of least magnitude.
int64_t nearestDifference(uint64_t a, uint64_t b, uint64_t m) {
  // Adding m first keeps the unsigned subtraction from going below zero; both values must be below
  // m. With m = 100, 1 - 99 gives 2, and 99 - 1 gives 98, so -2.
  const uint64_t nForward = (a + m - b) % m;
  return nForward <= m / 2 ? static_cast<int64_t>(nForward) : static_cast<int64_t>(nForward) - static_cast<int64_t>(m);
}

}  // namespace

void cProgrammeClock::Reset() {
  if (m_nLastPcr) ++m_nResets;
  m_nLastPcr.reset();
  m_aMinima.clear();
}

cProgrammeClock::ePcr cProgrammeClock::OnPcr(uint64_t nPcr, tUtcTime dtArrival, bool bDiscontinuity) {
  nPcr %= smk_nPcrModulus;
  ePcr eWhat = ePcr::eContinued;
  if (!m_nLastPcr) {
    eWhat = ePcr::eFirst;
  } else {
    const int64_t nAdvance = nearestDifference(nPcr, *m_nLastPcr, smk_nPcrModulus);
    const tUtcTicks drift = ticksOf27MHz(nAdvance) - (dtArrival - m_dtLastArrival);
    if (bDiscontinuity) {
      eWhat = ePcr::eDiscontinuity;
    } else if (drift > m_jumpLimit || drift < -m_jumpLimit) {
      eWhat = ePcr::eJump;
    } else {
      m_nUnwrapped += nAdvance;
    }
  }
  if (eWhat != ePcr::eContinued) {
    if (eWhat != ePcr::eFirst) ++m_nResets;
    m_aMinima.clear();
    m_nUnwrapped = static_cast<int64_t>(nPcr);
  }
  m_nLastPcr = nPcr;
  m_dtLastArrival = dtArrival;
  // An older sample with no smaller offset can never be the minimum again, as it leaves the window
  // first; dropping it keeps the offsets increasing.
  m_lastOffset = (dtArrival - ticksOf27MHz(m_nUnwrapped)).time_since_epoch();
  while (!m_aMinima.empty() && m_aMinima.back().offset >= m_lastOffset) m_aMinima.pop_back();
  m_aMinima.push_back({dtArrival, m_lastOffset});
  while (m_aMinima.front().dtArrival < dtArrival - m_window || m_aMinima.size() > knMaxSamples)
    m_aMinima.pop_front();
  return eWhat;
}

std::optional<tUtcTime> cProgrammeClock::InstantOfPts(uint64_t nPts) const noexcept {
  if (!m_nLastPcr) return std::nullopt;
  const uint64_t nLastBase = *m_nLastPcr / 300;
  const int64_t nFromLast = nearestDifference(nPts % knPtsModulus, nLastBase, knPtsModulus) * 300;
  const int64_t nLastExtension = static_cast<int64_t>(*m_nLastPcr % 300);
  // nFromLast counts from the last PCR's 90 kHz base, so the extension comes off first: a PCR of
  // 1000 has base 3 and extension 100, and PTS 4 lies at 900 + 300 = 1200.
  return tUtcTime{m_aMinima.front().offset + ticksOf27MHz(m_nUnwrapped - nLastExtension + nFromLast)};
}

std::optional<tUtcTicks> cProgrammeClock::get_Jitter() const noexcept {
  if (!m_nLastPcr) return std::nullopt;
  return m_lastOffset - m_aMinima.front().offset;
}

}  // namespace Brenlow::Streamer::Tool::Cues
