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
    "INSERT INTO channel_play (channel, dir, playtime, state, start_paused, started_utc, saved_utc, play_seq,"
    " restart_module, live_hide, live_until_utc, live_cues) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10,"
    " NULLIF($11, ''), $12) ON CONFLICT (channel) DO UPDATE SET"
    " dir = excluded.dir, playtime = excluded.playtime, state = excluded.state, start_paused = excluded.start_paused,"
    " started_utc = excluded.started_utc, saved_utc = excluded.saved_utc, play_seq = excluded.play_seq,"
    " restart_module = excluded.restart_module, live_hide = excluded.live_hide,"
    " live_until_utc = excluded.live_until_utc, live_cues = excluded.live_cues";

inline constexpr std::string_view kLoadPlays =
    "SELECT channel, dir, playtime, state, start_paused, started_utc, play_seq, restart_module, live_hide,"
    " live_until_utc, live_cues FROM channel_play ORDER BY channel";

// A batch's newest word on a channel's play: a new play replaces what was kept of the last one;
// for the same play a row without a data module (live data) or off the grid keeps the module
// or the slot kept before. No slot is bound as ''. On the right of SET the old row's values are read.
inline constexpr std::string_view kSaveProgress =
    "INSERT INTO channel_progress (channel, play_seq, last_module, last_due_utc, data_cc, pat_cc, pmt_cc, rtp_seq,"
    " rtp_ssrc, rtp_ts_base, rtp_epoch_utc) VALUES ($1, $2, $3, NULLIF($4, ''), $5, $6, $7, $8, $9, $10, $11)"
    " ON CONFLICT (channel) DO UPDATE SET"
    " last_module = CASE WHEN excluded.last_module >= 0 OR excluded.play_seq <> channel_progress.play_seq"
    " THEN excluded.last_module ELSE channel_progress.last_module END,"
    " last_due_utc = CASE WHEN excluded.last_due_utc IS NOT NULL OR excluded.play_seq <> channel_progress.play_seq"
    " THEN excluded.last_due_utc ELSE channel_progress.last_due_utc END,"
    " play_seq = excluded.play_seq, data_cc = excluded.data_cc, pat_cc = excluded.pat_cc, pmt_cc = excluded.pmt_cc,"
    " rtp_seq = excluded.rtp_seq, rtp_ssrc = excluded.rtp_ssrc, rtp_ts_base = excluded.rtp_ts_base,"
    " rtp_epoch_utc = excluded.rtp_epoch_utc";

inline constexpr std::string_view kLoadProgress =
    "SELECT channel, play_seq, last_module, last_due_utc, data_cc, pat_cc, pmt_cc, rtp_seq, rtp_ssrc, rtp_ts_base,"
    " rtp_epoch_utc FROM channel_progress WHERE channel = $1";

inline constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS asrun_schema (version INTEGER NOT NULL)";
inline constexpr std::string_view kReadVersion = "SELECT version FROM asrun_schema";
inline constexpr std::string_view kInsertVersion = "INSERT INTO asrun_schema (version) VALUES ($1)";
inline constexpr std::string_view kUpdateVersion = "UPDATE asrun_schema SET version = $1";

}  // namespace Brenlow::Streamer::Tool::AsRunQueries
