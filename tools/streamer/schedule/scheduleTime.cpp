/*
 * Parses calendar dates and instants written in one fixed form, and writes instants back as text.
 * parseInstant reads the date through parseLocalDate, the clock fields at fixed positions, then an
 * optional fraction and the zone, and returns UTC. A wrong length, character or value gives
 * nullopt, not an exception, so callers word their own message.
 */
#include "tools/streamer/schedule/scheduleTime.h"

#include <charconv>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

// Reads exactly nDigits digits at nAt.
bool digits(std::string_view sText, size_t nAt, size_t nDigits, int& nValue) {
  // This check must come first; the loop below indexes sText without one of its own.
  if (nAt + nDigits > sText.size()) return false;
  for (size_t i = nAt; i < nAt + nDigits; ++i)
    if (sText[i] < '0' || sText[i] > '9') return false;
  const char* const pBegin = sText.data() + nAt;
  return std::from_chars(pBegin, pBegin + nDigits, nValue).ec == std::errc{};
}

}  // namespace

std::optional<std::chrono::year_month_day> parseLocalDate(std::string_view sText) {
  int nYear = 0, nMonth = 0, nDay = 0;
  if (sText.size() != 10 || sText[4] != '-' || sText[7] != '-' || !digits(sText, 0, 4, nYear) ||
      !digits(sText, 5, 2, nMonth) || !digits(sText, 8, 2, nDay))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{nYear}, std::chrono::month{static_cast<unsigned>(nMonth)},
                                         std::chrono::day{static_cast<unsigned>(nDay)}};
  // Refuses days the calendar lacks, such as 2026-02-30.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<tUtcTime> parseInstant(std::string_view sText) {
  // YYYY-MM-DDTHH:MM:SS[.f{1,3}](Z|+HH:MM|-HH:MM)
  if (sText.size() < 20 || sText[10] != 'T' || sText[13] != ':' || sText[16] != ':') return std::nullopt;
  const auto date = parseLocalDate(sText.substr(0, 10));
  int nHour = 0, nMinute = 0, nSecond = 0;
  if (!date || !digits(sText, 11, 2, nHour) || !digits(sText, 14, 2, nMinute) || !digits(sText, 17, 2, nSecond) ||
      nHour > 23 || nMinute > 59 || nSecond > 59)
    return std::nullopt;
  // The length of at least 20 checked above means there is a character here: a '.' or the start of
  // the zone.
  size_t nAt = 19;
  int nMilli = 0;
  if (sText[nAt] == '.') {
    size_t nDigits = 0;
    while (nAt + 1 + nDigits < sText.size() && sText[nAt + 1 + nDigits] >= '0' && sText[nAt + 1 + nDigits] <= '9')
      ++nDigits;
    if (nDigits < 1 || nDigits > 3 || !digits(sText, nAt + 1, nDigits, nMilli)) return std::nullopt;
    // Pads the fraction to milliseconds: .5 reads as 5, then becomes 50 and 500.
    for (size_t i = nDigits; i < 3; ++i) nMilli *= 10;
    nAt += 1 + nDigits;
  }
  std::chrono::minutes offset{0};
  const std::string_view sZone = sText.substr(nAt);
  if (sZone != "Z") {
    int nOffsetHours = 0, nOffsetMinutes = 0;
    if (sZone.size() != 6 || (sZone[0] != '+' && sZone[0] != '-') || sZone[3] != ':' ||
        !digits(sZone, 1, 2, nOffsetHours) || !digits(sZone, 4, 2, nOffsetMinutes) || nOffsetHours > 23 ||
        nOffsetMinutes > 59)
      return std::nullopt;
    offset = std::chrono::hours(nOffsetHours) + std::chrono::minutes(nOffsetMinutes);
    if (sZone[0] == '-') offset = -offset;
  }
  // The written offset is how far local time is ahead of UTC, so it is taken off: 10:00:00+01:00
  // gives 09:00:00Z, and 23:30:00-01:00 runs into 00:30:00Z of the next day.
  return std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{*date}) + std::chrono::hours{nHour} +
         std::chrono::minutes{nMinute} + std::chrono::seconds{nSecond} + std::chrono::milliseconds{nMilli} - offset;
}

std::string instantText(tUtcTime time) { return utcTimeText(time); }

}  // namespace Brenlow::Streamer::Tool::Schedule
