#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Streamer/platform/tUtcTime.h"

namespace date {
class time_zone;
}

namespace Brenlow::Streamer::Tool::Schedule {

// A channel's timezone, from the system's time-zone database: its local times and its days,
// which are 23 or 25 hours long at the changes of daylight-saving time. Immutable; any thread.
class cChannelZone {
public:
  // UTC.
  cChannelZone();
  // The zone of an IANA name ("Europe/Oslo", "UTC"); nothing for a name the database lacks.
  static std::optional<cChannelZone> Find(std::string_view sName);

  const std::string& get_Name() const noexcept { return m_sName; }

  // The offset from UTC in force at the instant.
  std::chrono::minutes OffsetAt(tUtcTime time) const;
  // ISO 8601 with the offset in force, to the millisecond: "2026-03-29T03:00:00.000+02:00".
  std::string LocalText(tUtcTime time) const;
  // The instants [first, end) of the local day: from its midnight to the next one.
  std::pair<tUtcTime, tUtcTime> Day(std::chrono::year_month_day date) const;

private:
  cChannelZone(std::string sName, const date::time_zone* pZone) : m_sName(std::move(sName)), m_pZone(pZone) {}

  std::string m_sName;
  const date::time_zone* m_pZone;  // the database's, alive for the whole process
};

}  // namespace Brenlow::Streamer::Tool::Schedule
