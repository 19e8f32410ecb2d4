#include <gtest/gtest.h>

#include <random>

#include "Streamer/platform/cManualClock.h"
#include "tools/streamer/cues/cProgrammeClock.h"
#include "tools/streamer/cues/cSpliceInfo.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Tool::Cues;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t knPcrPerMs = 27'000;
constexpr uint64_t knPtsPerMs = 90;

// PCRs every 40 ms, arriving on a manual clock after a delay the test chooses.
class cProgrammeClockTest : public testing::Test {
protected:
  cManualClock clock;
  cProgrammeClock programme;
  uint64_t nPcr = 0;
  tUtcTime dtStart = clock.Now();

  // Sends PCRs for nMs of programme time, each delayed by delay(n) on its way.
  template <typename tDelay>
  void run(int nMs, tDelay delay, cProgrammeClock::ePcr* pLast = nullptr) {
    for (int n = 0; n < nMs / 40; ++n) {
      clock.Advance(40ms);
      const auto e = programme.OnPcr(nPcr, clock.Now() + delay(n), false);
      if (pLast) *pLast = e;
      nPcr = (nPcr + 40 * knPcrPerMs) % cProgrammeClock::smk_nPcrModulus;
    }
  }
  uint64_t ptsOfPcr(uint64_t n) const { return (n / 300) % knPtsModulus; }
  // How far an instant lies from where a PTS truly falls: the PCR just sent arrived (undelayed) now.
  double errorMs(uint64_t nPts, tUtcTime dtTruth) const {
    return millisecondsBetween(dtTruth, *programme.InstantOfPts(nPts));
  }
};

TEST_F(cProgrammeClockTest, NothingBeforeTheFirstPcr) {
  EXPECT_FALSE(programme.InstantOfPts(0));
  EXPECT_FALSE(programme.IsLocked());
}

TEST_F(cProgrammeClockTest, PtsAheadOfThePcrIsThatMuchLater) {
  run(1000, [](int) { return 0ms; });
  const uint64_t nLast = (nPcr + cProgrammeClock::smk_nPcrModulus - 40 * knPcrPerMs) % cProgrammeClock::smk_nPcrModulus;
  EXPECT_NEAR(errorMs(ptsOfPcr(nLast) + 4000 * knPtsPerMs, clock.Now() + 4s), 0.0, 0.001);
  EXPECT_NEAR(errorMs(ptsOfPcr(nLast) - 500 * knPtsPerMs, clock.Now() - 500ms), 0.0, 0.001);
}

// Delays of 0 to 80 ms at random, with some packets that meet none: the mapping is the
// undelayed one.
TEST_F(cProgrammeClockTest, JitterIsLeftOut) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay(0, 80);
  run(5000, [&](int n) { return n % 17 == 0 ? 0ms : std::chrono::milliseconds(delay(random)); });
  const uint64_t nLast = (nPcr + cProgrammeClock::smk_nPcrModulus - 40 * knPcrPerMs) % cProgrammeClock::smk_nPcrModulus;
  EXPECT_NEAR(errorMs(ptsOfPcr(nLast) + 2000 * knPtsPerMs, clock.Now() + 2s), 0.0, 0.001);
  ASSERT_TRUE(programme.get_Jitter());
}

TEST_F(cProgrammeClockTest, PcrAndPtsWrapAtTheirModulus) {
  nPcr = cProgrammeClock::smk_nPcrModulus - 1000 * knPcrPerMs;  // 1 s before the wrap
  cProgrammeClock::ePcr eLast{};
  run(2000, [](int) { return 0ms; }, &eLast);
  EXPECT_EQ(eLast, cProgrammeClock::ePcr::eContinued);
  EXPECT_EQ(programme.get_Resets(), 0U);
  EXPECT_LT(nPcr, 2000 * knPcrPerMs);  // past the wrap
  // A PTS before the wrap and one after it, as a cue sent just before the wrap would give.
  const tUtcTime dtLast = clock.Now();
  const uint64_t nLastPts = ptsOfPcr(nPcr) >= 40 * knPtsPerMs ? ptsOfPcr(nPcr) - 40 * knPtsPerMs : 0;
  EXPECT_NEAR(errorMs(knPtsModulus - 10 * knPtsPerMs, dtLast - std::chrono::milliseconds(nLastPts / knPtsPerMs) - 10ms), 0.0,
              0.001);
  EXPECT_NEAR(errorMs(nLastPts + 3000 * knPtsPerMs, dtLast + 3s), 0.0, 0.001);
}

TEST_F(cProgrammeClockTest, PcrJumpStartsAnew) {
  run(1000, [](int) { return 0ms; });
  nPcr += 3600'000 * knPcrPerMs;  // an hour on, without the discontinuity indicator
  cProgrammeClock::ePcr eFirst{};
  clock.Advance(40ms);
  eFirst = programme.OnPcr(nPcr, clock.Now(), false);
  EXPECT_EQ(eFirst, cProgrammeClock::ePcr::eJump);
  EXPECT_EQ(programme.get_Resets(), 1U);
  EXPECT_NEAR(errorMs(ptsOfPcr(nPcr) + 1000 * knPtsPerMs, clock.Now() + 1s), 0.0, 0.001);
}

TEST_F(cProgrammeClockTest, BackwardJumpIsNotHiddenByTheOldMinimum) {
  run(1000, [](int) { return 0ms; });
  nPcr -= 5000 * knPcrPerMs;  // five seconds back: the offset grows, which a minimum would hide
  clock.Advance(40ms);
  EXPECT_EQ(programme.OnPcr(nPcr, clock.Now(), false), cProgrammeClock::ePcr::eJump);
  EXPECT_NEAR(errorMs(ptsOfPcr(nPcr), clock.Now()), 0.0, 0.001);
}

TEST_F(cProgrammeClockTest, DiscontinuityIndicatorStartsAnew) {
  run(1000, [](int) { return 0ms; });
  clock.Advance(40ms);
  nPcr = 42 * knPcrPerMs;
  EXPECT_EQ(programme.OnPcr(nPcr, clock.Now(), true), cProgrammeClock::ePcr::eDiscontinuity);
  EXPECT_NEAR(errorMs(ptsOfPcr(nPcr) + 500 * knPtsPerMs, clock.Now() + 500ms), 0.0, 0.001);
}

// A path that becomes 100 ms slower for good: the old, faster minimum leaves the window.
TEST_F(cProgrammeClockTest, WindowFollowsALastingChangeOfDelay) {
  run(3000, [](int) { return 0ms; });
  run(12'000, [](int) { return 100ms; });
  const uint64_t nLast = (nPcr + cProgrammeClock::smk_nPcrModulus - 40 * knPcrPerMs) % cProgrammeClock::smk_nPcrModulus;
  EXPECT_NEAR(errorMs(ptsOfPcr(nLast), clock.Now() + 100ms), 0.0, 0.001);
}

}  // namespace
