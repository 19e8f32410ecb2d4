/*
 * Feeds splice cues to a cue interpreter in simulated time and checks which breaks it starts and
 * ends, and at what moment. Small builders turn millisecond times into binary sections;
 * cInterpreterRun parses them, passes them to the interpreter together with a programme clock, and
 * turns the resulting actions into cSeen records that tests compare with an expected list. The
 * time is a value handed in by the test, so steps have to be fed in ascending order of arrival. A
 * table of scenarios covers the timelines, while separate tests look at log lines, counters, state
 * and a clock mapping that changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cues/cueStreamBuilder.h"
#include "tools/streamer/cues/cCueInterpreter.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Tool::Cues;
using namespace Brenlow::Streamer::Tool::Cues::Testing;
using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;

namespace {

// The programme's PTS at the test's time 0, with the high bit set so that 33-bit PTS are used.
constexpr uint64_t knBasePts = 0x1'2000'0000;
// A fixed instant, so results do not depend on when the tests run; the other times are millisecond
// offsets from it.
const tUtcTime kdtZero = tUtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} + 12h;

// There are 90 PTS ticks to a millisecond and the count wraps at knPtsModulus: pts(4000) is
// knBasePts + 360,000.
uint64_t pts(int nMs) { return (knBasePts + static_cast<uint64_t>(nMs) * 90) % knPtsModulus; }
tUtcTime at(int nMs) { return kdtZero + std::chrono::milliseconds(nMs); }
// Rounds to the nearest millisecond, so a remainder below one millisecond from the tick conversion
// cannot upset a comparison of whole numbers.
int msOf(tUtcTime dt) { return static_cast<int>(std::chrono::round<std::chrono::milliseconds>(dt - kdtZero).count()); }

// Without nAtMs the cue is marked immediate and carries no PTS; without nDurationMs the duration
// stays unset, so only a return, a cancel or the guard can end the break.
tBytes out(uint32_t nEvent, std::optional<int> nAtMs, std::optional<int> nDurationMs = std::nullopt, bool bAutoReturn = true) {
  cInsertFields f;
  f.nEventId = nEvent;
  f.bImmediate = !nAtMs;
  if (nAtMs) f.nPts = pts(*nAtMs);
  if (nDurationMs) f.nDuration = static_cast<uint64_t>(*nDurationMs) * 90;
  f.bAutoReturn = bAutoReturn;
  return insertSection(f);
}

// The counterpart of out(): the same event id with bOut cleared. It pairs with its break through
// nEvent alone, so a wrong id makes it a return of an unknown event.
tBytes back(uint32_t nEvent, std::optional<int> nAtMs) {
  cInsertFields f;
  f.nEventId = nEvent;
  f.bOut = false;
  f.bImmediate = !nAtMs;
  if (nAtMs) f.nPts = pts(*nAtMs);
  return insertSection(f);
}

tBytes cancelInsert(uint32_t nEvent) {
  cInsertFields f;
  f.nEventId = nEvent;
  f.bCancel = true;
  return insertSection(f);
}

// The duration is given in milliseconds and stored in 90 kHz ticks, so 60'000 becomes 5,400,000.
cSegmentationFields segment(uint32_t nEvent, uint8_t nType, std::optional<int> nDurationMs = std::nullopt) {
  cSegmentationFields s;
  s.nEventId = nEvent;
  s.nTypeId = nType;
  if (nDurationMs) s.nDuration = static_cast<uint64_t>(*nDurationMs) * 90;
  return s;
}

// One time applies to the whole list of segments; std::nullopt builds a time signal without a
// time, which is expected to act on arrival.
tBytes signal(std::optional<int> nAtMs, std::vector<cSegmentationFields> aSegments) {
  return timeSignalSection(nAtMs ? std::optional(pts(*nAtMs)) : std::nullopt, aSegments);
}

struct cStep {
  int nArrivalMs;
  tBytes aSection;
};

// An action as the test sees it: O (out) or R (return), its event, when it came, its splice time.
struct cSeen {
  // Takes part in the comparison, so a start and a return of the same event at the same time stay
  // distinct.
  char cKind;
  uint32_t nEventId;
  int nCalledMs;
  // Differs from nCalledMs only when the cue came late: a splice at 1000 that arrives at 3000 is
  // seen as called at 3000 with splice 1000.
  int nSpliceMs;
  std::optional<eCueEnd> eWhy;
  bool operator==(const cSeen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, in place of
// a dump of the bytes.
void PrintTo(const cSeen& s, std::ostream* pOut) {
  *pOut << s.cKind << "(event " << s.nEventId << " at " << s.nCalledMs << " ms, splice " << s.nSpliceMs << " ms"
        << (s.eWhy ? ", " + std::string(cueEndName(*s.eWhy)) : std::string()) << ")";
}

cSeen O(uint32_t nEvent, int nCalledMs, int nSpliceMs) { return {'O', nEvent, nCalledMs, nSpliceMs, std::nullopt}; }
cSeen O(uint32_t nEvent, int nMs) { return O(nEvent, nMs, nMs); }
cSeen R(uint32_t nEvent, int nMs, eCueEnd eWhy) { return {'R', nEvent, nMs, nMs, eWhy}; }

// The interpreter driven through time: the programme clock is locked at time 0 (one PCR, no
// delay), the cues arrive at their steps, and RunDue is called at every instant NextDue gives.
class cInterpreterRun {
public:
  // The PCR counts at 27 MHz, 300 times the 90 kHz of the PTS, hence the factor. After this call
  // pts(n) corresponds to at(n).
  explicit cInterpreterRun(const cCueOptions& options = {})
      : interpreter([this](eLevel eLevel, const std::string& s) { aLog.emplace_back(eLevel, s); }, options) {
    programme.OnPcr(knBasePts * 300, kdtZero, false);
  }

  // Steps from one due instant to the next instead of jumping to nMs, so an action is recorded at
  // the moment it was due. The loop relies on RunDue using up what is due; otherwise NextDue would
  // give the same instant again.
  void runUntil(int nMs) {
    while (const std::optional<tUtcTime> dtDue = interpreter.NextDue()) {
      // Strictly later: something due exactly at nMs still runs.
      if (*dtDue > at(nMs)) break;
      // A due time may already be past; the maximum keeps dtNow from going backwards.
      runAt(std::max(*dtDue, dtNow));
    }
    // Brings dtNow to nMs even when nothing was due, which feed() needs as the arrival time of its
    // section.
    runAt(at(nMs));
  }
  // A section that fails to parse ends only this call, because ASSERT_TRUE returns from feed() and
  // not from the test that called it.
  void feed(const cStep& step) {
    // Whatever is due up to and including the arrival happens before the interpreter sees the new
    // section.
    runUntil(step.nArrivalMs);
    const cSpliceParseResult result = cSpliceInfoParser::Parse(step.aSection);
    ASSERT_TRUE(result) << result.sDescription;
    interpreter.OnSection(result.info, dtNow, programme);
    // Runs once more at the same instant, so an immediate or late cue acts on arrival and not at
    // the next step.
    runAt(dtNow);
  }

  cProgrammeClock programme;
  cCueInterpreter interpreter;
  std::vector<cSeen> aSeen;
  std::vector<std::pair<eLevel, std::string>> aLog;
  tUtcTime dtNow = kdtZero;

private:
  // The one place where time moves and actions are collected; both runUntil() and feed() go
  // through it, so aSeen is in the order of the calls.
  void runAt(tUtcTime dt) {
    dtNow = dt;
    std::vector<cCueInterpreter::tAction> aActions;
    interpreter.RunDue(dt, aActions);
    for (const auto& action : aActions) {
      if (const auto* p = std::get_if<cCueBreak>(&action))
        aSeen.push_back({'O', p->nEventId, msOf(dt), msOf(p->dtSplice), std::nullopt});
      else {
        // An action that is not a cCueBreak has to be a cCueReturn; std::get throws on any other
        // alternative.
        const auto& r = std::get<cCueReturn>(action);
        aSeen.push_back({'R', r.nEventId, msOf(dt), msOf(r.dtSplice), r.eWhy});
      }
    }
  }
};

struct cScenario {
  // The defaults let most table rows leave out the end and the options.
  cScenario(std::string sName_, std::vector<cStep> aSteps_, std::vector<cSeen> aExpected_, int nEndMs_ = 200'000,
            cCueOptions options_ = {})
      : sName(std::move(sName_)), aSteps(std::move(aSteps_)), aExpected(std::move(aExpected_)), nEndMs(nEndMs_),
        options(options_) {}

  std::string sName;
  std::vector<cStep> aSteps;
  std::vector<cSeen> aExpected;
  // Has to lie beyond the last expected action, or that action is never run; time left after it
  // also reveals actions that should not come.
  int nEndMs;
  cCueOptions options;
};

class cCueInterpreterScenarioTest : public testing::TestWithParam<cScenario> {};

// Compares the complete list, so an extra, missing or reordered action fails as well as a wrong
// time.
TEST_P(cCueInterpreterScenarioTest, ActsInOrderAtTheSpliceTimes) {
  cInterpreterRun run(GetParam().options);
  for (const cStep& step : GetParam().aSteps) run.feed(step);
  run.runUntil(GetParam().nEndMs);
  EXPECT_EQ(run.aSeen, GetParam().aExpected);
}

cCueOptions withMaxBreak(std::chrono::milliseconds d) {
  cCueOptions o;
  o.maxBreak = d;
  return o;
}
cCueOptions withOffset(std::chrono::milliseconds d) {
  cCueOptions o;
  o.offset = d;
  return o;
}

// Takes the adjustment off the PTS in advance, so that adding it back gives pts(nAtMs). With
// knPtsModulus - 5 the section carries pts(4000) + 5, and the sum passes the modulus and wraps to
// pts(4000).
tBytes withPtsAdjustment(uint32_t nEvent, int nAtMs, uint64_t nAdjustment) {
  cInsertFields f;
  f.nEventId = nEvent;
  // The modulus is added before the subtraction to keep the unsigned value from going below zero.
  f.nPts = (pts(nAtMs) + knPtsModulus - nAdjustment) % knPtsModulus;
  f.nDuration = 1000 * 90;
  cSectionFields section;
  section.nPtsAdjustment = nAdjustment;
  return insertSection(f, section);
}

// A row holds a name, the steps with their arrival times, and the expected actions. In
// BackToBackBreaksAreOne event 1 runs from 2000 to 7000, exactly where event 2 starts, so a single
// return follows at 12'000 under event 2. In TooLateDoesNothing the break would have ended at
// 3000, before its cue arrives at 5000; in LateCueStartsAtOnce the end at 11'000 is still ahead,
// so the break starts late and keeps that end.
const cScenario kScenarios[] = {
    {"InsertOutAutoReturn", {{0, out(1, 4000, 30'000)}}, {O(1, 4000), R(1, 34'000, eCueEnd::eDuration)}},
    {"RepeatsActOnce",
     {{0, out(1, 4000, 10'000)}, {1000, out(1, 4000, 10'000)}, {2000, out(1, 4000, 10'000)}, {5000, out(1, 4000, 10'000)}},
     {O(1, 4000), R(1, 14'000, eCueEnd::eDuration)}},
    {"RepeatWithAnotherTimeMovesThePendingBreak",
     {{0, out(1, 4000, 10'000)}, {1000, out(1, 6000, 10'000)}},
     {O(1, 6000), R(1, 16'000, eCueEnd::eDuration)}},
    {"MovedBreakKeepsItsReturn",
     {{0, out(1, 4000)}, {500, back(1, 9000)}, {1000, out(1, 6000)}},
     {O(1, 6000), R(1, 9000, eCueEnd::eReturn)}},
    {"ReturnCueEndsTheBreak",
     {{0, out(2, 2000)}, {10'000, back(2, 12'000)}, {11'000, back(2, 12'000)}},
     {O(2, 2000), R(2, 12'000, eCueEnd::eReturn)}},
    {"ReturnBeforeTheDurationWithoutAutoReturn",
     {{0, out(2, 2000, 30'000, false)}, {8000, back(2, 10'000)}},
     {O(2, 2000), R(2, 10'000, eCueEnd::eReturn)}},
    {"DurationBoundsABreakWithoutAutoReturn", {{0, out(2, 2000, 5000, false)}}, {O(2, 2000), R(2, 7000, eCueEnd::eDuration)}},
    {"GuardEndsABreakThatNeverReturns", {{0, out(3, 1000)}}, {O(3, 1000), R(3, 61'000, eCueEnd::eGuard)}, 200'000,
     withMaxBreak(60s)},
    {"ImmediateOut", {{3000, out(4, std::nullopt, 5000)}}, {O(4, 3000), R(4, 8000, eCueEnd::eDuration)}},
    {"ImmediateReturn", {{0, out(4, 1000)}, {5000, back(4, std::nullopt)}}, {O(4, 1000), R(4, 5000, eCueEnd::eReturn)}},
    {"CancelOfAPendingBreak", {{0, out(5, 5000, 10'000)}, {2000, cancelInsert(5)}}, {}},
    {"CancelOnAirEndsTheBreak", {{0, out(5, 1000, 10'000)}, {3000, cancelInsert(5)}},
     {O(5, 1000), R(5, 3000, eCueEnd::eCancel)}},
    {"LateCueStartsAtOnce", {{3000, out(6, 1000, 10'000)}}, {O(6, 3000, 1000), R(6, 11'000, eCueEnd::eDuration)}},
    {"TooLateDoesNothing", {{5000, out(6, 1000, 2000)}}, {}},
    {"SegmentationBreakStartAndEnd",
     {{0, signal(2000, {segment(10, 0x22, 60'000)})}, {18'000, signal(20'000, {segment(10, 0x23)})}},
     {O(10, 2000), R(10, 20'000, eCueEnd::eReturn)}},
    {"PlacementOpportunitiesInsideABreakAreOneBreak",
     {{0, signal(2000, {segment(10, 0x22, 60'000), segment(11, 0x34, 30'000)})},
      {30'000, signal(32'000, {segment(11, 0x35), segment(12, 0x36, 20'000)})}},
     {O(10, 2000), R(10, 62'000, eCueEnd::eDuration)}},
    {"AdvertisementStartAndEnd",
     {{0, signal(1000, {segment(30, 0x30)})}, {4000, signal(5000, {segment(30, 0x31)})},
      {6000, signal(7000, {segment(31, 0x32, 1000)})}},
     {O(30, 1000), R(30, 5000, eCueEnd::eReturn), O(31, 7000), R(31, 8000, eCueEnd::eDuration)}},
    {"BackToBackBreaksAreOne",
     {{0, out(1, 2000, 5000)}, {1000, out(2, 7000, 5000)}},
     {O(1, 2000), R(2, 12'000, eCueEnd::eDuration)}},
    {"OtherSegmentationTypesAreIgnored", {{0, signal(1000, {segment(40, 0x10, 5000), segment(41, 0x20)})}}, {}},
    {"SegmentationCancel",
     {{0, signal(5000, {segment(20, 0x34, 10'000)})}, {1000, [] {
        // segment() has no parameter for a cancel, so the lambda sets the flag itself. The cancel
        // comes at 1000, before the start at 5000, so nothing is expected.
        cSegmentationFields s = segment(20, 0x34);
        s.bCancel = true;
        return signal(std::nullopt, {s});
      }()}},
     {}},
    {"TimeSignalWithoutATimeIsImmediate", {{2000, signal(std::nullopt, {segment(50, 0x22, 3000)})}},
     {O(50, 2000), R(50, 5000, eCueEnd::eDuration)}},
    {"PtsAdjustmentIsAdded", {{0, withPtsAdjustment(7, 4000, knPtsModulus - 5)}}, {O(7, 4000), R(7, 5000, eCueEnd::eDuration)}},
    {"ReturnOfAnUnknownEventDoesNothing", {{0, back(9, 1000)}}, {}},
    {"ReturnBeforeTheStartDropsTheBreak", {{0, out(1, 10'000)}, {1000, back(1, 5000)}}, {}},
    {"SpliceAndSegmentationEventsAreApart",
     {{0, out(5, 1000, 10'000)}, {2000, signal(3000, {segment(5, 0x23)})}},
     {O(5, 1000), R(5, 11'000, eCueEnd::eDuration)}},
    {"OffsetMovesEverySpliceTime", {{0, out(1, 2000, 1000)}}, {O(1, 2500), R(1, 3500, eCueEnd::eDuration)}, 200'000,
     withOffset(500ms)},
};

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// limits what sName may hold.
INSTANTIATE_TEST_SUITE_P(Cues, cCueInterpreterScenarioTest, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.sName; });

size_t countLevel(const cInterpreterRun& run, eLevel eLevel) {
  return static_cast<size_t>(std::count_if(run.aLog.begin(), run.aLog.end(), [&](const auto& p) { return p.first == eLevel; }));
}

TEST(cCueInterpreterTest, EveryCueLogsOneLineAndIsCounted) {
  cInterpreterRun run;
  const tBytes aSections[] = {out(1, 5000, 1000),
                              spliceSection(knSpliceNull, {}),
                              spliceSection(knSpliceSchedule, scheduleCommand(3, 100)),
                              signal(6000, {segment(2, 0x34, 1000), segment(3, 0x10)}),
                              spliceSection(knBandwidthReservation, {}),
                              spliceSection(knPrivateCommand, privateCommand(1, {})),
                              out(1, 5000, 1000)};
  for (const tBytes& a : aSections) {
    const size_t nBefore = run.aLog.size();
    // All sections arrive at time 0 while the earliest splice is at 5000, so no break starts or
    // ends between the two readings of the log size.
    run.feed({0, a});
    EXPECT_EQ(run.aLog.size(), nBefore + 1) << run.aLog.back().second;
  }
  EXPECT_EQ(countLevel(run, eLevel::eStreamerLogLevel_DETAIL), 1U);  // the heartbeat
  EXPECT_NE(run.aLog.back().second.find("a repeat"), std::string::npos) << run.aLog.back().second;
  const cCueCounters::cSnapshot counts = run.interpreter.get_Counters().Snapshot();
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_SpliceInsert], 2U);
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_SpliceNull], 1U);
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_SpliceSchedule], 1U);
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_TimeSignal], 1U);
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_BandwidthReservation], 1U);
  EXPECT_EQ(counts.anByCommand[cCueCounters::eCommand_PrivateCommand], 1U);
  EXPECT_EQ(counts.nIgnoredSegmentations, 1U);
  // Insert event 1, held once despite its repeat, and segment 2; segment 3 has an ignored type.
  EXPECT_EQ(run.interpreter.get_State().nPending, 2U);
}

TEST(cCueInterpreterTest, NotPlacedBeforeAPcrThenPlacedByARepeat) {
  cInterpreterRun run;
  cProgrammeClock unlocked;
  const cSpliceParseResult result = cSpliceInfoParser::Parse(out(1, 5000, 1000));
  // Uses a clock that has had no PCR in place of run.programme, so the PTS cannot be turned into a
  // time.
  run.interpreter.OnSection(result.info, kdtZero, unlocked);
  EXPECT_NE(run.aLog.back().second.find("no PCR"), std::string::npos) << run.aLog.back().second;
  EXPECT_FALSE(run.interpreter.NextDue());
  // The same cue again, now with the locked clock: it must count as new, since the first one left
  // nothing pending.
  run.feed({1000, out(1, 5000, 1000)});
  run.runUntil(10'000);
  EXPECT_EQ(run.aSeen, (std::vector<cSeen>{O(1, 5000), R(1, 6000, eCueEnd::eDuration)}));
}

// Later PCRs that met less delay move the mapping a little: a repeat is still a repeat, and its
// break starts where the better mapping puts it; a return given before the repeat stays.
TEST(cCueInterpreterTest, RepeatPlacedByABetterMappingIsStillARepeat) {
  cInterpreterRun run;
  run.feed({0, out(1, 5000)});
  run.feed({500, back(1, 8000)});
  // Programme time 1000 arrives at 997, so splice times move 3 ms earlier: 5000 becomes 4997 and
  // 8000 becomes 7997.
  run.programme.OnPcr((knBasePts + 1000 * 90) * 300, at(997), false);  // 3 ms less delay than the first
  run.feed({1000, out(1, 5000)});
  EXPECT_NE(run.aLog.back().second.find("a repeat"), std::string::npos) << run.aLog.back().second;
  // The return repeated: the same PTS, now placed 3 ms earlier, is still the same return.
  run.feed({1500, back(1, 8000)});
  EXPECT_NE(run.aLog.back().second.find("a repeat: its break ends at"), std::string::npos) << run.aLog.back().second;
  run.runUntil(20'000);
  EXPECT_EQ(run.aSeen, (std::vector<cSeen>{O(1, 4997), R(1, 7997, eCueEnd::eReturn)}));
}

TEST(cCueInterpreterTest, StateShowsTheBreakOnAirWithItsEnd) {
  cInterpreterRun run;
  run.feed({0, out(1, 1000)});
  // Event 9 starts while event 1 is on air and runs from 2000 to 7000, so it joins that break
  // instead of starting one of its own.
  run.feed({2000, signal(2000, {segment(9, 0x34, 5000)})});
  cCueInterpreter::cState state = run.interpreter.get_State();
  ASSERT_TRUE(state.onAir);
  EXPECT_EQ(state.onAir->nEventId, 1U);
  EXPECT_FALSE(state.onAir->dtPlannedEnd);  // event 1 waits for its return
  run.feed({3000, back(1, 4000)});
  state = run.interpreter.get_State();
  ASSERT_TRUE(state.onAir && state.onAir->dtPlannedEnd);
  // The return at 4000 closes only event 1; event 9 holds the break until 2000 + 5000.
  EXPECT_EQ(msOf(*state.onAir->dtPlannedEnd), 7000);
  run.runUntil(10'000);
  EXPECT_FALSE(run.interpreter.get_State().onAir);
  // The start carries the event that opened the break, the return the one that ended it last.
  EXPECT_EQ(run.aSeen, (std::vector<cSeen>{O(1, 1000), R(9, 7000, eCueEnd::eDuration)}));
}

TEST(cCueInterpreterTest, MalformedSectionsAreCountedAndTheirLinesLimited) {
  cInterpreterRun run;
  cSpliceParseResult bad;
  bad.eError = eSpliceError::eBadCrc;
  bad.sDescription = "CRC_32 does not match the section's bytes";
  // Twenty reports from 0 to 1900 ms: the first is logged, and the other 19 are only counted until
  // a later line mentions them.
  for (int n = 0; n < 20; ++n) run.interpreter.OnMalformed(bad, at(n * 100));
  EXPECT_EQ(countLevel(run, eLevel::eStreamerLogLevel_WARNING), 1U);
  run.interpreter.OnMalformed(bad, at(12'000));
  ASSERT_EQ(countLevel(run, eLevel::eStreamerLogLevel_WARNING), 2U);
  EXPECT_NE(run.aLog.back().second.find("19 more"), std::string::npos) << run.aLog.back().second;
  EXPECT_EQ(run.interpreter.get_Counters().Snapshot().nMalformed, 21U);
}

}  // namespace
