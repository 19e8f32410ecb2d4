#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

// The instants of schedules, reconciliations and their queries: ISO 8601 with a date, a time to
// the second or to the millisecond (one to three digits), and "Z" or an offset (+HH:MM, -HH:MM),
// e.g. "2026-12-24T09:00:00.000+01:00". Nothing finer than a millisecond, since the record holds
// no more; nothing without an offset, since a local time alone is ambiguous on a DST day.
std::optional<tUtcTime> parseInstant(std::string_view sText);

// The UTC form, as the as-run record writes it: "2026-12-24T08:00:00.000Z".
std::string instantText(tUtcTime time);

// "YYYY-MM-DD", a day of the calendar.
std::optional<std::chrono::year_month_day> parseLocalDate(std::string_view sText);

// What an instant parameter must look like, for error messages.
inline constexpr std::string_view kInstantForm =
    "an ISO 8601 instant with Z or an offset, e.g. 2026-12-24T09:00:00.000Z or 2026-12-24T10:00:00.000+01:00";

}  // namespace Brenlow::Streamer::Tool::Schedule
