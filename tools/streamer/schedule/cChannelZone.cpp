/*
 * Converts between UTC instants and a channel's local time with the date library's zone database.
 * Find turns a name into a zone once, and the other methods ask that zone for the offset at a
 * given instant or for the instant of a local midnight, so changes of offset are followed without
 * a stored offset.
 */
#include "tools/streamer/schedule/cChannelZone.h"

#include <date/tz.h>
#include <fmt/format.h>

namespace Brenlow::Streamer::Tool::Schedule {

cChannelZone::cChannelZone() : cChannelZone("UTC", date::locate_zone("UTC")) {}

std::optional<cChannelZone> cChannelZone::Find(std::string_view sName) {
  // An empty or relative-looking name would be read as a file path by some databases.
  if (sName.empty() || sName.front() == '/' || sName.find("..") != std::string_view::npos) return std::nullopt;
  try {
    // locate_zone throws for a name it doesn't know; the caller gets nullopt instead.
    return cChannelZone(std::string(sName), date::locate_zone(sName));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::minutes cChannelZone::OffsetAt(tUtcTime time) const {
  const auto info = m_pZone->get_info(std::chrono::floor<std::chrono::seconds>(time));
  // Whole minutes, so seconds in an old local mean time offset are dropped.
  return std::chrono::duration_cast<std::chrono::minutes>(info.offset);
}

std::string cChannelZone::LocalText(tUtcTime time) const {
  const std::chrono::minutes offset = OffsetAt(time);
  // Shifts the instant by the offset and then splits it as if it were UTC. Rounding down, not
  // towards zero, keeps the time of day positive before 1970.
  const auto local = std::chrono::floor<std::chrono::milliseconds>(time) + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{local - day};
  const auto nOffset = offset.count();
  // The sign is printed apart from the digits: -210 minutes becomes "-03:30", and -30 keeps its
  // minus as "-00:30".
  const auto nAbsolute = nOffset < 0 ? -nOffset : nOffset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count(),
                     nOffset < 0 ? '-' : '+', nAbsolute / 60, nAbsolute % 60);
}

std::pair<tUtcTime, tUtcTime> cChannelZone::Day(std::chrono::year_month_day dateOfDay) const {
  const auto midnight = [&](std::chrono::sys_days day) {
    // A midnight that a change skips begins the day at the change; one that comes twice, at the first.
    const date::local_days local{date::days{day.time_since_epoch().count()}};
    return std::chrono::time_point_cast<tUtcTicks>(m_pZone->to_sys(local, date::choose::earliest));
  };
  const std::chrono::sys_days day{dateOfDay};
  // Each midnight is converted by itself. In Oslo 2026-03-29 runs from 23:00 UTC to 22:00 UTC, 23
  // hours; adding 24 hours to the first would overrun.
  return {midnight(day), midnight(day + std::chrono::days{1})};
}

}  // namespace Brenlow::Streamer::Tool::Schedule
