#include <gtest/gtest.h>

#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/cScheduleTimeline.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using Tool::Schedule::cChannelZone;
using Tool::Schedule::cScheduleBreak;
using Tool::Schedule::cScheduleEntry;
using Tool::Schedule::cScheduleFiller;
using Tool::Schedule::cScheduleTimeline;
using Tool::Schedule::cTimelinePoint;
using Tool::Schedule::eEntryState;
using Tool::Schedule::eNextChange;
using Tool::Schedule::eOnAir;
using Tool::Schedule::eStartMode;
using Tool::Schedule::instantText;
using Tool::Schedule::parseInstant;

tUtcTime utc(const std::string& sText) { return *parseInstant(sText); }

cScheduleEntry entry(const std::string& sId, const std::string& sStart, eStartMode eMode, int64_t nModules,
                     std::vector<cScheduleBreak> aBreaks = {}) {
  cScheduleEntry made;
  made.sId = sId;
  made.dtStart = utc(sStart);
  made.eMode = eMode;
  made.sDir = sId;
  made.nPlaytime = 7;
  made.nModules = nModules;
  made.aBreaks = std::move(aBreaks);
  return made;
}

// The day of 2026-12-24 in UTC: the filler loops 5 modules (10 s) in the gaps.
//   a  hard 09:00, 900 modules, a 2-minute break at 601 s of content: on air 09:00 to 09:32
//   b  soft 09:40, 15 modules (30 s), cut by c
//   c  hard 09:40:20, 30 modules (60 s)
//   d  soft 09:41:20 right after c, 15 modules
//   e  hard 23:59:30, 60 modules: across midnight to 00:01:30
//   f  soft 2026-12-25T00:01:30
std::vector<cScheduleEntry> day() {
  return {entry("a", "2026-12-24T09:00:00Z", eStartMode::HARD, 900, {{601000, 120000}}),
          entry("b", "2026-12-24T09:40:00Z", eStartMode::SOFT, 15),
          entry("c", "2026-12-24T09:40:20Z", eStartMode::HARD, 30),
          entry("d", "2026-12-24T09:41:20Z", eStartMode::SOFT, 15),
          entry("e", "2026-12-24T23:59:30Z", eStartMode::HARD, 60),
          entry("f", "2026-12-25T00:01:30Z", eStartMode::SOFT, 15)};
}

const cScheduleFiller kFiller{"loop", 1, 5};

struct cInstantCase {
  const char* sAt;
  eOnAir eWhat;
  const char* sEntry;  // the entry on air, or nullptr
  int64_t nModule;
  std::optional<size_t> nBreak;
  eNextChange eNext;
  const char* sNext;   // dtNext, or nullptr
  const char* sNextEntry;
};

void PrintTo(const cInstantCase& c, std::ostream* pOut) { *pOut << c.sAt; }

const cInstantCase kDay[] = {
    {"2026-12-24T08:59:59.999Z", eOnAir::FILLER, nullptr, 0, {}, eNextChange::START, "2026-12-24T09:00:00.000Z", "a"},
    {"2026-12-24T09:00:00.000Z", eOnAir::ENTRY, "a", 0, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:00:01.999Z", eOnAir::ENTRY, "a", 0, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:00:02.000Z", eOnAir::ENTRY, "a", 1, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    // the pause comes at the module boundary at or after 601 s: before module 301, at 602 s
    {"2026-12-24T09:10:01.999Z", eOnAir::ENTRY, "a", 300, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:10:02.000Z", eOnAir::ENTRY, "a", 301, 0, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:12:01.999Z", eOnAir::ENTRY, "a", 301, 0, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:12:02.000Z", eOnAir::ENTRY, "a", 301, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    {"2026-12-24T09:31:59.999Z", eOnAir::ENTRY, "a", 899, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:32:00.000Z", "b"},
    // the gap: filler from the end of a, looped from its first module
    {"2026-12-24T09:32:00.000Z", eOnAir::FILLER, nullptr, 0, {}, eNextChange::START, "2026-12-24T09:40:00.000Z", "b"},
    {"2026-12-24T09:32:09.999Z", eOnAir::FILLER, nullptr, 4, {}, eNextChange::START, "2026-12-24T09:40:00.000Z", "b"},
    {"2026-12-24T09:32:10.000Z", eOnAir::FILLER, nullptr, 0, {}, eNextChange::START, "2026-12-24T09:40:00.000Z", "b"},
    // a soft start at its own time, not at the end of the play before; a hard start cuts it
    {"2026-12-24T09:40:00.000Z", eOnAir::ENTRY, "b", 0, {}, eNextChange::CUT, "2026-12-24T09:40:20.000Z", "c"},
    {"2026-12-24T09:40:19.999Z", eOnAir::ENTRY, "b", 9, {}, eNextChange::CUT, "2026-12-24T09:40:20.000Z", "c"},
    {"2026-12-24T09:40:20.000Z", eOnAir::ENTRY, "c", 0, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:41:20.000Z", "d"},
    {"2026-12-24T09:41:20.000Z", eOnAir::ENTRY, "d", 0, {}, eNextChange::PLAY_ENDS, "2026-12-24T09:41:50.000Z", "e"},
    {"2026-12-24T09:41:50.000Z", eOnAir::FILLER, nullptr, 0, {}, eNextChange::START, "2026-12-24T23:59:30.000Z", "e"},
    // across midnight
    {"2026-12-24T23:59:59.999Z", eOnAir::ENTRY, "e", 14, {}, eNextChange::PLAY_ENDS, "2026-12-25T00:01:30.000Z", "f"},
    {"2026-12-25T00:00:00.000Z", eOnAir::ENTRY, "e", 15, {}, eNextChange::PLAY_ENDS, "2026-12-25T00:01:30.000Z", "f"},
    {"2026-12-25T00:01:30.000Z", eOnAir::ENTRY, "f", 0, {}, eNextChange::PLAY_ENDS, "2026-12-25T00:02:00.000Z", nullptr},
    {"2026-12-25T00:02:00.000Z", eOnAir::FILLER, nullptr, 0, {}, eNextChange::NONE, nullptr, nullptr},
};

class ScheduleTimelineDayTest : public testing::TestWithParam<cInstantCase> {};

void expectPoint(const cScheduleTimeline& timeline, const cTimelinePoint& point, const cInstantCase& c) {
  const auto& aEntries = timeline.get_Entries();
  EXPECT_EQ(point.eWhat, c.eWhat);
  EXPECT_EQ(point.nEntry ? aEntries[*point.nEntry].sId : "-", c.sEntry ? c.sEntry : "-");
  EXPECT_EQ(point.nModule, c.nModule);
  EXPECT_EQ(point.nBreak, c.nBreak);
  EXPECT_EQ(point.eNext, c.eNext);
  EXPECT_EQ(point.dtNext ? instantText(*point.dtNext) : "-", c.sNext ? c.sNext : "-");
  EXPECT_EQ(point.nNextEntry ? aEntries[*point.nNextEntry].sId : "-", c.sNextEntry ? c.sNextEntry : "-");
}

TEST_P(ScheduleTimelineDayTest, TellsWhatIsOnAirAndWhatComesNext) {
  const cScheduleTimeline timeline(day(), kFiller);
  expectPoint(timeline, timeline.At(utc(GetParam().sAt)), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Instants, ScheduleTimelineDayTest, testing::ValuesIn(kDay));

// Driven as the channel drives it: sleep until the next change, ask again. Every entry comes on
// in turn at its time, the filler between them.
TEST(ScheduleTimelineTest, AChannelDrivenByItsClockSeesEveryChangeInOrder) {
  const cScheduleTimeline timeline(day(), kFiller);
  std::vector<std::string> asOnAir;
  tUtcTime now = utc("2026-12-24T08:00:00Z");
  for (int nStep = 0; nStep < 40; ++nStep) {
    const cTimelinePoint point = timeline.At(now);
    asOnAir.push_back((point.nEntry ? timeline.get_Entries()[*point.nEntry].sId : "filler") + "@" + instantText(now));
    if (!point.dtNext) break;
    ASSERT_GT(*point.dtNext, now);
    now = *point.dtNext;
  }
  EXPECT_EQ(asOnAir, (std::vector<std::string>{
                         "filler@2026-12-24T08:00:00.000Z", "a@2026-12-24T09:00:00.000Z",
                         "filler@2026-12-24T09:32:00.000Z", "b@2026-12-24T09:40:00.000Z", "c@2026-12-24T09:40:20.000Z",
                         "d@2026-12-24T09:41:20.000Z", "filler@2026-12-24T09:41:50.000Z", "e@2026-12-24T23:59:30.000Z",
                         "f@2026-12-25T00:01:30.000Z", "filler@2026-12-25T00:02:00.000Z"}));
}

// What the channel did moves the timeline: a late start, an early end, a play that runs past its plan.
TEST(ScheduleTimelineTest, FollowsWhatThePlayingCameTo) {
  std::vector<cScheduleEntry> aEntries = day();
  cScheduleEntry& a = aEntries[0];

  // started 50 ms late: its modules and its end follow its start on air
  a.eState = eEntryState::STARTED;
  a.dtStarted = utc("2026-12-24T09:00:00.050Z");
  cTimelinePoint point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:32:00.049Z"));
  EXPECT_EQ(point.nEntry, 0u);
  EXPECT_EQ(point.nModule, 899);
  EXPECT_EQ(point.dtNext, utc("2026-12-24T09:32:00.050Z"));
  // the channel reckons its end from where it is, after a restart that put it behind
  point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:32:00.050Z"), utc("2026-12-24T09:35:00Z"));
  EXPECT_EQ(point.nEntry, 0u);
  EXPECT_EQ(point.dtNext, utc("2026-12-24T09:35:00Z"));

  // past its plan and not ended (a break held longer): open, and the soft entry after it waits for
  // its end; the hard start after that is when the channel must look again at the latest
  point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:40:10Z"));
  EXPECT_EQ(point.eWhat, eOnAir::ENTRY);
  EXPECT_EQ(point.nEntry, 0u);
  EXPECT_EQ(point.eNext, eNextChange::PLAY_ENDS);
  EXPECT_TRUE(point.bWaitsForPlayEnd);
  EXPECT_EQ(point.nNextEntry, 1u);
  EXPECT_EQ(point.dtNext, utc("2026-12-24T09:40:20Z"));
  // then the hard start cuts it, and the soft entry that waited never airs
  point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:40:20Z"));
  EXPECT_EQ(point.nEntry, 2u);
  EXPECT_EQ(point.anMissed, std::vector<size_t>{1});

  // ended at 09:40:05: the soft entry goes on at once, it is after its own start
  a.eState = eEntryState::ENDED;
  a.dtEnded = utc("2026-12-24T09:40:05Z");
  point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:40:05Z"));
  EXPECT_EQ(point.nEntry, 1u);
  EXPECT_EQ(point.offset, 0ms);
  EXPECT_EQ(point.eNext, eNextChange::CUT);
  // skipped: as if it were not there
  aEntries[1].eState = eEntryState::SKIPPED;
  point = cScheduleTimeline(aEntries, kFiller).At(utc("2026-12-24T09:40:05Z"));
  EXPECT_EQ(point.eWhat, eOnAir::FILLER);
  EXPECT_EQ(point.dtSince, utc("2026-12-24T09:40:05Z"));
  EXPECT_EQ(point.nNextEntry, 2u);
}

// After a restart (or a takeover) the plan is where it would be: a planned entry whose time has
// begun is joined at its offset; those whose time is over are missed.
TEST(ScheduleTimelineTest, JoinsLateAndReportsTheMissed) {
  const cScheduleTimeline timeline(day(), std::nullopt);
  cTimelinePoint point = timeline.At(utc("2026-12-24T09:20:00Z"));
  EXPECT_EQ(point.nEntry, 0u);
  EXPECT_EQ(point.offset, 20min);
  EXPECT_EQ(point.nModule, 540);  // 20 minutes less the 2-minute break
  EXPECT_TRUE(point.anMissed.empty());

  point = timeline.At(utc("2026-12-24T12:00:00Z"));
  EXPECT_EQ(point.eWhat, eOnAir::NOTHING);  // no filler
  EXPECT_EQ(point.anMissed, (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(point.eNext, eNextChange::START);
  EXPECT_EQ(point.nNextEntry, 4u);
}

// An edit while a play is on: the entry on air goes on unless a hard start of the edit cuts it.
TEST(ScheduleTimelineTest, AnEditChangesThePlayOnAirOnlyWhenItSaysSo) {
  std::vector<cScheduleEntry> aEntries = day();
  aEntries[0].eState = eEntryState::STARTED;
  aEntries[0].dtStarted = aEntries[0].dtStart;
  const tUtcTime now = utc("2026-12-24T09:20:00Z");
  const cTimelinePoint before = cScheduleTimeline(aEntries, kFiller).At(now);

  // from 09:35 on, another schedule
  std::vector<cScheduleEntry> aEdited(aEntries.begin(), aEntries.begin() + 1);
  aEdited.push_back(entry("g", "2026-12-24T09:35:00Z", eStartMode::SOFT, 15));
  cTimelinePoint after = cScheduleTimeline(aEdited, kFiller).At(now);
  EXPECT_EQ(after.nEntry, before.nEntry);
  EXPECT_EQ(after.nModule, before.nModule);
  EXPECT_EQ(after.dtNext, before.dtNext);
  EXPECT_EQ(after.nNextEntry, 1u);

  // one that says so: a hard start inside the play on air cuts it there
  aEdited.back() = entry("g", "2026-12-24T09:25:00Z", eStartMode::HARD, 15);
  after = cScheduleTimeline(aEdited, kFiller).At(now);
  EXPECT_EQ(after.nEntry, 0u);
  EXPECT_EQ(after.eNext, eNextChange::CUT);
  EXPECT_EQ(after.dtNext, utc("2026-12-24T09:25:00Z"));
}

// An entry at every local hour of a day: 23 of them on the day the clocks go forward, 25 on the
// day they go back, 24 in UTC; each is on air for its hour, the local texts name the hour twice
// on the long day, with the two offsets.
struct cZoneDayCase {
  const char* sZone;
  const char* sDate;
  size_t nHours;
  const char* sThirdLocal;
  const char* sFourthLocal;
};

class ScheduleTimelineZoneTest : public testing::TestWithParam<cZoneDayCase> {};

TEST_P(ScheduleTimelineZoneTest, AnEntryAnHourOfTheLocalDay) {
  const auto zone = cChannelZone::Find(GetParam().sZone);
  ASSERT_TRUE(zone);
  const auto [dtFirst, dtEnd] = zone->Day(*Tool::Schedule::parseLocalDate(GetParam().sDate));
  std::vector<cScheduleEntry> aEntries;
  for (tUtcTime dtStart = dtFirst; dtStart < dtEnd; dtStart += std::chrono::hours(1))
    aEntries.push_back(entry(std::to_string(aEntries.size()), instantText(dtStart), eStartMode::HARD, 1800));
  ASSERT_EQ(aEntries.size(), GetParam().nHours);
  EXPECT_EQ(zone->LocalText(aEntries[2].dtStart), GetParam().sThirdLocal);
  EXPECT_EQ(zone->LocalText(aEntries[3].dtStart), GetParam().sFourthLocal);

  const cScheduleTimeline timeline(aEntries, kFiller);
  for (size_t n = 0; n < aEntries.size(); ++n) {
    const cTimelinePoint point = timeline.At(aEntries[n].dtStart + std::chrono::minutes(59));
    EXPECT_EQ(point.nEntry, n);
    EXPECT_EQ(point.nModule, 1770);
    EXPECT_EQ(point.dtNext, aEntries[n].dtStart + std::chrono::hours(1));
  }
  EXPECT_EQ(timeline.At(dtEnd).eWhat, eOnAir::FILLER);
}

INSTANTIATE_TEST_SUITE_P(
    Days, ScheduleTimelineZoneTest,
    testing::Values(cZoneDayCase{"Europe/Oslo", "2026-03-29", 23, "2026-03-29T03:00:00.000+02:00",
                                 "2026-03-29T04:00:00.000+02:00"},
                    cZoneDayCase{"Europe/Oslo", "2026-10-25", 25, "2026-10-25T02:00:00.000+02:00",
                                 "2026-10-25T02:00:00.000+01:00"},
                    cZoneDayCase{"UTC", "2026-03-29", 24, "2026-03-29T02:00:00.000+00:00", "2026-03-29T03:00:00.000+00:00"},
                    cZoneDayCase{"UTC", "2026-10-25", 24, "2026-10-25T02:00:00.000+00:00", "2026-10-25T03:00:00.000+00:00"}),
    [](const auto& info) {
      std::string sName = std::string(info.param.sZone) + "_" + info.param.sDate;
      for (char& c : sName)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return sName;
    });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
