/*
 * Checks the clock text, the earliest time and the millisecond difference of a time type that
 * counts 100-nanosecond ticks. Expected texts show the fraction with seven digits, or not at all
 * when it is zero.
 */
#include "Streamer/platform/tUtcTime.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace Brenlow::Streamer {
namespace {

using namespace std::chrono;

// nTicks adds the part below a second, so 1234567 is .1234567 s.
tUtcTime at(sys_days day, hours h, minutes m, seconds s, int64_t nTicks = 0) {
  return tUtcTime{day} + h + m + s + tUtcTicks{nTicks};
}

// Times before 1970 have negative counts, so the day must be rounded down: one tick before the
// epoch is 23:59:59.9999999, not a negative time.
TEST(tUtcTimeTest, TimeOfDayText) {
  const sys_days day = year{2026} / March / 14;
  const struct {
    tUtcTime dt;
    const char* sExpected;
  } aCases[] = {
      {at(day, 0h, 0min, 0s), "00:00:00"},
      {at(day, 12h, 34min, 56s), "12:34:56"},
      {at(day, 12h, 34min, 56s, 1234567), "12:34:56.1234567"},
      {at(day, 12h, 34min, 56s, 5000000), "12:34:56.5000000"},
      {at(day, 0h, 0min, 0s, 1), "00:00:00.0000001"},
      {at(day, 23h, 59min, 59s, 9999999), "23:59:59.9999999"},
      {kEarliestUtcTime, "00:00:00"},
      {kEarliestUtcTime + 1h + 2min + 3s + tUtcTicks{40}, "01:02:03.0000040"},
      {at(year{1969} / December / 31, 23h, 59min, 59s, 9999999), "23:59:59.9999999"},
      {tUtcTime{} - tUtcTicks{1}, "23:59:59.9999999"},
      {at(year{1900} / July / 1, 6h, 7min, 8s), "06:07:08"},
  };
  for (const auto& c : aCases) EXPECT_EQ(timeOfDayText(c.dt), c.sExpected);
}

// A message formats the text straight into its own buffer.
TEST(tUtcTimeTest, WriteTimeOfDayFillsAFixedBuffer) {
  std::array<char, 32> aBuffer{};
  const tUtcTime dt = at(year{2026} / March / 14, 7h, 8min, 9s, 10);
  char* pEnd = writeTimeOfDay(aBuffer.data(), dt);
  EXPECT_EQ(std::string(aBuffer.data(), static_cast<size_t>(pEnd - aBuffer.data())), "07:08:09.0000010");
  // This text has 8 characters and overwrites the start of the earlier 16, so the returned end,
  // not the buffer's content, marks where it stops.
  pEnd = writeTimeOfDay(aBuffer.data(), dt - tUtcTicks{10});
  EXPECT_EQ(std::string(aBuffer.data(), static_cast<size_t>(pEnd - aBuffer.data())), "07:08:09");
}

TEST(tUtcTimeTest, EarliestValueIsTheFirstDayOfYearOne) {
  EXPECT_EQ(floor<days>(kEarliestUtcTime), sys_days{year{1} / January / 1});
  // 719162 days before 1970, times 864000000000 ticks a day.
  EXPECT_EQ(kEarliestUtcTime.time_since_epoch().count(), -621355968000000000);
}

TEST(tUtcTimeTest, MillisecondsBetweenKeepsFractions) {
  const tUtcTime dt = kEarliestUtcTime + 5s;
  EXPECT_DOUBLE_EQ(millisecondsBetween(dt, dt + tUtcTicks{12345}), 1.2345);
  EXPECT_DOUBLE_EQ(millisecondsBetween(dt + 2s, dt), -2000.0);
}

}  // namespace
}  // namespace Brenlow::Streamer
