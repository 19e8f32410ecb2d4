#pragma once

#include <string_view>

namespace Brenlow::Streamer::Tool::ScheduleQueries {

// The statements of the schedules, the history and the reads by time, for both databases: values
// always bound, each $N named once and in order (as AsRunQueries). Times are fixed-width ISO 8601
// text, which sorts as time does byte by byte: PostgreSQL compares them in the "C" collation
// (the new tables declare it, the asrun table's index is made in it). An open bound is bound as
// kBeforeAnyTime or kAfterAnyTime.

inline constexpr std::string_view kBeforeAnyTime = "";
inline constexpr std::string_view kAfterAnyTime = "~";

#define STREAMER_SCHEDULE_COLUMNS \
  "channel, id, start_utc, start_mode, dir, playtime, modules, breaks, state, started_utc, ended_utc"
inline constexpr std::string_view kEntryColumns = STREAMER_SCHEDULE_COLUMNS;

inline constexpr std::string_view kDeleteFrom =
    "DELETE FROM schedule_entry WHERE channel = $1 AND start_utc >= $2 AND state = 'planned'";
inline constexpr std::string_view kInsertEntry =
    "INSERT INTO schedule_entry (" STREAMER_SCHEDULE_COLUMNS
    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, NULLIF($10, ''), NULLIF($11, ''))";
inline constexpr std::string_view kListEntries =
    "SELECT " STREAMER_SCHEDULE_COLUMNS
    " FROM schedule_entry WHERE channel = $1 AND start_utc >= $2 AND start_utc < $3 ORDER BY start_utc";
inline constexpr std::string_view kEntryById =
    "SELECT " STREAMER_SCHEDULE_COLUMNS " FROM schedule_entry WHERE channel = $1 AND id = $2";
inline constexpr std::string_view kEntryBefore =
    "SELECT " STREAMER_SCHEDULE_COLUMNS
    " FROM schedule_entry WHERE channel = $1 AND start_utc < $2 ORDER BY start_utc DESC LIMIT 1";
inline constexpr std::string_view kDeletePlanned =
    "DELETE FROM schedule_entry WHERE channel = $1 AND id = $2 AND state = 'planned'";
inline constexpr std::string_view kMarkStarted =
    "UPDATE schedule_entry SET state = $1, started_utc = $2 WHERE channel = $3 AND id = $4";
inline constexpr std::string_view kMarkEnded =
    "UPDATE schedule_entry SET state = $1, ended_utc = $2 WHERE channel = $3 AND id = $4";
#undef STREAMER_SCHEDULE_COLUMNS

inline constexpr std::string_view kInsertHistory =
    "INSERT INTO channel_history (channel, utc, what, detail, source, token, entry)"
    " VALUES ($1, $2, $3, $4, $5, NULLIF($6, ''), NULLIF($7, ''))";
inline constexpr int kInsertHistoryParameters = 7;

// From a bound on: the first rows. Without one: the newest before the upper bound, read backwards.
inline constexpr std::string_view kHistoryForwardSqlite =
    "SELECT id, channel, utc, what, detail, source, coalesce(token, ''), coalesce(entry, '') FROM channel_history"
    " WHERE channel = $1 AND utc >= $2 AND utc < $3 ORDER BY utc, id LIMIT $4";
inline constexpr std::string_view kHistoryBackwardSqlite =
    "SELECT id, channel, utc, what, detail, source, coalesce(token, ''), coalesce(entry, '') FROM channel_history"
    " WHERE channel = $1 AND utc < $2 ORDER BY utc DESC, id DESC LIMIT $3";
inline constexpr std::string_view kHistoryForwardPostgres = kHistoryForwardSqlite;
inline constexpr std::string_view kHistoryBackwardPostgres = kHistoryBackwardSqlite;

inline constexpr std::string_view kAsRunForwardSqlite =
    "SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun"
    " WHERE channel = $1 AND sent_utc >= $2 AND sent_utc < $3 ORDER BY sent_utc, id LIMIT $4";
inline constexpr std::string_view kAsRunBackwardSqlite =
    "SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun"
    " WHERE channel = $1 AND sent_utc < $2 ORDER BY sent_utc DESC, id DESC LIMIT $3";
inline constexpr std::string_view kAsRunForwardPostgres =
    "SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun"
    " WHERE channel = $1 AND sent_utc COLLATE \"C\" >= $2 AND sent_utc COLLATE \"C\" < $3"
    " ORDER BY sent_utc COLLATE \"C\", id LIMIT $4";
inline constexpr std::string_view kAsRunBackwardPostgres =
    "SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun"
    " WHERE channel = $1 AND sent_utc COLLATE \"C\" < $2 ORDER BY sent_utc COLLATE \"C\" DESC, id DESC LIMIT $3";

}  // namespace Brenlow::Streamer::Tool::ScheduleQueries
