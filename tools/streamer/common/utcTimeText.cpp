/*
 * Converts between an instant and its fixed 24-character UTC text. Writing splits the time into a
 * calendar day and a time of day; parsing reads each number at its fixed offset, then checks
 * separators and ranges.
 */
#include "tools/streamer/common/utcTimeText.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>

namespace Brenlow::Streamer::Tool {

std::string utcTimeText(tUtcTime time) {
  // fmt writes the fraction of a second for a duration only, so the time of day is one.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  // Floor, unlike a cast, rounds down before 1970 too: one millisecond before the epoch gives
  // 1969-12-31T23:59:59.999Z. Digits below a millisecond are dropped.
  return fmt::format("{:%Y-%m-%d}T{:%H:%M:%S}Z", day, std::chrono::floor<std::chrono::milliseconds>(time - day));
}

std::optional<tUtcTime> parseUtcTimeText(std::string_view sText) {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  if (sText.size() != 24) return std::nullopt;
  const auto field = [&](size_t nAt, size_t nDigits, int& nValue) {
    const char* const pBegin = sText.data() + nAt;
    const auto [pEnd, ec] = std::from_chars(pBegin, pBegin + nDigits, nValue);
    // from_chars stops at a non-digit without an error, so "1:" is caught by the end pointer
    // alone; it also takes a minus sign, hence the test for negative values.
    return ec == std::errc{} && pEnd == pBegin + nDigits && nValue >= 0;
  };
  int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMilli = 0;
  if (!field(0, 4, nYear) || !field(5, 2, nMonth) || !field(8, 2, nDay) || !field(11, 2, nHour) ||
      !field(14, 2, nMinute) || !field(17, 2, nSecond) || !field(20, 3, nMilli))
    return std::nullopt;
  if (sText[4] != '-' || sText[7] != '-' || sText[10] != 'T' || sText[13] != ':' || sText[16] != ':' ||
      sText[19] != '.' || sText[23] != 'Z' || nHour > 23 || nMinute > 59 || nSecond > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{nYear}, std::chrono::month{static_cast<unsigned>(nMonth)},
                                         std::chrono::day{static_cast<unsigned>(nDay)}};
  // Refuses a day the month lacks, such as 2023-02-29, and a month or day of 0.
  if (!date.ok()) return std::nullopt;
  return std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{date}) + std::chrono::hours{nHour} +
         std::chrono::minutes{nMinute} + std::chrono::seconds{nSecond} + std::chrono::milliseconds{nMilli};
}

}  // namespace Brenlow::Streamer::Tool
