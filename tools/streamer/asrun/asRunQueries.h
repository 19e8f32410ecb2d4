#pragma once

#include <string_view>

namespace Brenlow::Streamer::Tool::AsRunQueries {

// The statements both databases run, values always bound, never written into the text. SQLite
// numbers "$N" in the order the names first appear, so each statement names $1, $2, ... once and
// in order (checked where SQLite prepares them).

inline constexpr std::string_view kInsertRow =
    "INSERT INTO asrun (channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
inline constexpr int kInsertRowParameters = 8;

inline constexpr std::string_view kRecentRows =
    "SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun"
    " WHERE channel = $1 ORDER BY id DESC LIMIT $2";

// Times compare as text: fixed-width ISO 8601 sorts as time does, byte by byte.
inline constexpr std::string_view kLastModuleSqlite =
    "SELECT module FROM asrun WHERE channel = $1 AND playtime = $2 AND module >= 0 AND sent_utc >= $3"
    " ORDER BY id DESC LIMIT 1";
inline constexpr std::string_view kLastModulePostgres =
    "SELECT module FROM asrun WHERE channel = $1 AND playtime = $2 AND module >= 0"
    " AND sent_utc COLLATE \"C\" >= $3 ORDER BY id DESC LIMIT 1";

inline constexpr std::string_view kSavePlay =
    "INSERT INTO channel_play (channel, dir, playtime, state, start_paused, started_utc, saved_utc)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (channel) DO UPDATE SET dir = excluded.dir,"
    " playtime = excluded.playtime, state = excluded.state, start_paused = excluded.start_paused,"
    " started_utc = excluded.started_utc, saved_utc = excluded.saved_utc";

inline constexpr std::string_view kLoadPlays =
    "SELECT channel, dir, playtime, state, start_paused, started_utc FROM channel_play ORDER BY channel";

inline constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS asrun_schema (version INTEGER NOT NULL)";
inline constexpr std::string_view kReadVersion = "SELECT version FROM asrun_schema";
inline constexpr std::string_view kInsertVersion = "INSERT INTO asrun_schema (version) VALUES ($1)";
inline constexpr std::string_view kUpdateVersion = "UPDATE asrun_schema SET version = $1";

}  // namespace Brenlow::Streamer::Tool::AsRunQueries
