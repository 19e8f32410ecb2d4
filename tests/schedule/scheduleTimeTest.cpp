/*
 * Checks how instants, local dates and named time zones are turned into and out of text. Rows of
 * two tables feed the parameterized tests: one pairs a text with its UTC form or with a refusal,
 * the other pairs a zone and a date with the first instant and the length of that local day. The
 * zone test gets its instants from the same parser that the first table checks, so a fault in
 * parsing shows up there as well.
 */
#include <gtest/gtest.h>

#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono;
using Tool::Schedule::cChannelZone;
using Tool::Schedule::instantText;
using Tool::Schedule::parseInstant;
using Tool::Schedule::parseLocalDate;

// The unnamed namespace keeps this type apart from the struct of the same name but other fields in
// scheduleTimelineTest.cpp.
struct cInstantCase {
  const char* sText;
  const char* sUtc;  // nullptr: refused
};

class InstantTextTest : public testing::TestWithParam<cInstantCase> {};

TEST_P(InstantTextTest, ReadsIso8601WithZOrAnOffsetToTheMillisecond) {
  const auto instant = parseInstant(GetParam().sText);
  if (!GetParam().sUtc) {
    // The streamed message is evaluated only when the comparison fails, that is when instant holds
    // a value, so the dereference never meets an empty optional.
    EXPECT_EQ(instant, std::nullopt) << instantText(*instant);
    return;
  }
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(instant);
  EXPECT_EQ(instantText(*instant), GetParam().sUtc);
}

// Fraction digits count by place, so .5 is 500 ms and .05 is 50 ms. An offset is subtracted to
// reach UTC and may move the date either way: 00:30 at +01:00 is 23:30 the day before, and 20:00
// at -05:30 is 01:30 the day after.
INSTANTIATE_TEST_SUITE_P(
    Texts, InstantTextTest,
    testing::Values(cInstantCase{"2026-12-24T09:00:00.000Z", "2026-12-24T09:00:00.000Z"},
                    cInstantCase{"2026-12-24T09:00:00Z", "2026-12-24T09:00:00.000Z"},
                    cInstantCase{"2026-12-24T09:00:00.5Z", "2026-12-24T09:00:00.500Z"},
                    cInstantCase{"2026-12-24T09:00:00.05Z", "2026-12-24T09:00:00.050Z"},
                    cInstantCase{"2026-12-24T10:00:00.001+01:00", "2026-12-24T09:00:00.001Z"},
                    cInstantCase{"2026-12-24T00:30:00.000+01:00", "2026-12-23T23:30:00.000Z"},
                    cInstantCase{"2026-12-24T20:00:00.000-05:30", "2026-12-25T01:30:00.000Z"},
                    cInstantCase{"2028-02-29T12:00:00.000Z", "2028-02-29T12:00:00.000Z"},
                    // refused: no offset, finer than a millisecond, not a day, not a time, not the form
                    cInstantCase{"2026-12-24T09:00:00.000", nullptr}, cInstantCase{"2026-12-24T09:00:00.0001Z", nullptr},
                    cInstantCase{"2026-02-29T09:00:00.000Z", nullptr}, cInstantCase{"2026-12-24T24:00:00.000Z", nullptr},
                    cInstantCase{"2026-12-24T09:60:00.000Z", nullptr}, cInstantCase{"2026-12-24T09:00:60.000Z", nullptr},
                    cInstantCase{"2026-12-24 09:00:00.000Z", nullptr}, cInstantCase{"2026-12-24T09:00:00.000+0100", nullptr},
                    cInstantCase{"2026-12-24T09:00:00.000+01", nullptr}, cInstantCase{"2026-12-24T09:00:00.Z", nullptr},
                    cInstantCase{"2026-12-24T9:00:00.000Z", nullptr}, cInstantCase{"+2026-12-24T09:00:00Z", nullptr},
                    cInstantCase{"2026-12-24T09:00:00.000Zjunk", nullptr}, cInstantCase{"", nullptr}));

// The text must be one that parseInstant accepts, since the result is dereferenced unchecked.
tUtcTime utc(const char* sText) { return *parseInstant(sText); }

// Europe/Oslo is UTC+1 in winter and UTC+2 in summer; in 2026 the clocks go forward on 29 March
// (02:00 local becomes 03:00) and back on 25 October (03:00 local becomes 02:00).
TEST(ChannelZoneTest, LocalTextsCarryTheOffsetInForceAcrossBothChanges) {
  const auto oslo = cChannelZone::Find("Europe/Oslo");
  ASSERT_TRUE(oslo);
  EXPECT_EQ(oslo->get_Name(), "Europe/Oslo");
  // The first four rows sit on both sides of a change, one millisecond apart in UTC. In October
  // the local hour from 02:00 runs twice and only the offset tells the two apart, which is why
  // reading the text back can give the same instant.
  const std::pair<const char*, const char*> kCases[] = {
      {"2026-03-29T00:59:59.999Z", "2026-03-29T01:59:59.999+01:00"},
      {"2026-03-29T01:00:00.000Z", "2026-03-29T03:00:00.000+02:00"},
      {"2026-10-25T00:59:59.999Z", "2026-10-25T02:59:59.999+02:00"},
      {"2026-10-25T01:00:00.000Z", "2026-10-25T02:00:00.000+01:00"},
      {"2026-12-31T23:30:00.250Z", "2027-01-01T00:30:00.250+01:00"},
  };
  for (const auto& [sUtc, sLocal] : kCases) {
    EXPECT_EQ(oslo->LocalText(utc(sUtc)), sLocal);
    // what it writes, it reads back as the same instant
    EXPECT_EQ(parseInstant(oslo->LocalText(utc(sUtc))), utc(sUtc)) << sLocal;
  }
  // A default-constructed zone stays at UTC through the instant at which Oslo changes, and writes
  // +00:00 where instantText writes Z.
  EXPECT_EQ(cChannelZone{}.LocalText(utc("2026-03-29T01:00:00.000Z")), "2026-03-29T01:00:00.000+00:00");
  // A negative offset with a half hour: 12:00 less 3:30 is 08:30, so the minutes must take the
  // sign of the hours.
  EXPECT_EQ(cChannelZone::Find("America/St_Johns")->LocalText(utc("2026-12-24T12:00:00Z")),
            "2026-12-24T08:30:00.000-03:30");
}

struct cDayCase {
  const char* sZone;
  const char* sDate;
  // UTC text of the day's first instant, which usually falls on the previous date for zones east
  // of Greenwich.
  const char* sFirst;
  int nHours;
};

class ChannelDayTest : public testing::TestWithParam<cDayCase> {};

TEST_P(ChannelDayTest, LastsFromMidnightToMidnight) {
  const auto zone = cChannelZone::Find(GetParam().sZone);
  ASSERT_TRUE(zone);
  const auto date = parseLocalDate(GetParam().sDate);
  ASSERT_TRUE(date);
  const auto [dtFirst, dtEnd] = zone->Day(*date);
  EXPECT_EQ(instantText(dtFirst), GetParam().sFirst);
  // The difference is elapsed time, not wall-clock time. Oslo's 29 March runs from 23:00Z on the
  // 28th to 22:00Z on the 29th, 23 hours.
  EXPECT_EQ(dtEnd - dtFirst, hours(GetParam().nHours));
}

INSTANTIATE_TEST_SUITE_P(Days, ChannelDayTest,
                         testing::Values(cDayCase{"Europe/Oslo", "2026-03-29", "2026-03-28T23:00:00.000Z", 23},
                                         cDayCase{"Europe/Oslo", "2026-10-25", "2026-10-24T22:00:00.000Z", 25},
                                         cDayCase{"Europe/Oslo", "2026-12-24", "2026-12-23T23:00:00.000Z", 24},
                                         cDayCase{"Europe/Oslo", "2026-06-21", "2026-06-20T22:00:00.000Z", 24},
                                         cDayCase{"UTC", "2026-03-29", "2026-03-29T00:00:00.000Z", 24},
                                         cDayCase{"UTC", "2026-10-25", "2026-10-25T00:00:00.000Z", 24},
                                         // Havana's clocks go forward at midnight: the day begins at 01:00
                                         cDayCase{"America/Havana", "2026-03-08", "2026-03-08T05:00:00.000Z", 23}));

TEST(ChannelZoneTest, UnknownZonesAndDatesAreRefused) {
  // A name has to match a known zone as it stands: "Europe/../UTC" is refused although, followed
  // as a path, it would lead to UTC.
  for (const char* sName : {"Europe/Olso", "", "UTC+1", "/etc/localtime", "../../etc/passwd", "Europe/../UTC"})
    EXPECT_FALSE(cChannelZone::Find(sName)) << sName;
  // These two show that the refusals above are not blanket ones; a sign and digits are fine when
  // they belong to a real zone name.
  EXPECT_TRUE(cChannelZone::Find("UTC"));
  EXPECT_TRUE(cChannelZone::Find("Etc/GMT-14"));
  // Covers days and months that don't exist, a missing leading zero, missing dashes and trailing
  // text.
  for (const char* sDate : {"2026-02-30", "2026-13-01", "2026-1-01", "20260101", "2026-01-01T00"})
    EXPECT_FALSE(parseLocalDate(sDate)) << sDate;
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
