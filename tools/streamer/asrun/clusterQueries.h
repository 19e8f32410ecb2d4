#pragma once

#include <string_view>

namespace Brenlow::Streamer::Tool::ClusterQueries {

// The cluster's statements, PostgreSQL only. Every instant is the server's (clock_timestamp(),
// not now(), which stands still inside a transaction): no two machines' clocks are ever compared.
// $N values are bound, never written into the text. A session is alive while pg_stat_activity
// has its backend, which ends at once when the process at the other end died.

// A row of a cluster's channel, with the node and epoch it is written under.
inline constexpr std::string_view kInsertRow =
    "INSERT INTO asrun (channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data, node, epoch)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
inline constexpr int kInsertRowParameters = 10;

// The fence: the channel's epoch while this node owns it, locked until the rows commit, so that no
// take can come between the check and the rows.
inline constexpr std::string_view kFenceEpoch =
    "SELECT epoch FROM cluster_channel WHERE channel = $1 AND owner = $2 FOR SHARE";

// Held while a node checks its settings against the record and joins, so that two nodes that
// start together do not both take their own settings for the record.
inline constexpr std::string_view kCheckInLock = "SELECT pg_advisory_xact_lock(7201735503)";

inline constexpr std::string_view kJoin =
    "INSERT INTO cluster_node (node, advertise, session_pid, last_seen) VALUES ($1, $2, pg_backend_pid(),"
    " clock_timestamp()) ON CONFLICT (node) DO UPDATE SET advertise = excluded.advertise,"
    " session_pid = excluded.session_pid, last_seen = excluded.last_seen";

inline constexpr std::string_view kLeave =
    "UPDATE cluster_node SET session_pid = NULL, last_seen = NULL WHERE node = $1";

// Nodes other than $1 whose session runs and whose heart beat within the lease ($2 ms).
inline constexpr std::string_view kOtherLiveNodes =
    "SELECT node FROM cluster_node n WHERE node <> $1 AND last_seen > clock_timestamp() - $2::integer * interval '1 millisecond'"
    " AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = n.session_pid)";

inline constexpr std::string_view kRecordedSettings = "SELECT channel, settings FROM cluster_channel ORDER BY channel";

inline constexpr std::string_view kRecordSettings =
    "INSERT INTO cluster_channel (channel, settings) VALUES ($1, $2)"
    " ON CONFLICT (channel) DO UPDATE SET settings = excluded.settings";

// One beat, one statement (no lock is ever held across a pause of the client): the node's heart
// and every lease it holds, renewed by the server's clock. The leases it still holds come back (a
// channel taken meanwhile does not). A hand-over not yet taken up runs on the lease it came with.
// A node that leaves ($3) keeps its leases until it gives each up, with its heart stopped, so that
// no other node waits for it to take a channel.
inline constexpr std::string_view kBeat =
    "WITH heart AS (UPDATE cluster_node SET session_pid = pg_backend_pid(),"
    " last_seen = CASE WHEN $3::boolean THEN NULL ELSE clock_timestamp() END"
    " WHERE node = $1) UPDATE cluster_channel SET lease_until = clock_timestamp() + $2::integer * interval '1 millisecond',"
    " owner_pid = pg_backend_pid(), renewed_at = clock_timestamp() WHERE owner = $1 AND renewed_at IS NOT NULL"
    " RETURNING channel, epoch";

// What every node sees of a channel: its owner and epoch, whether its lease still runs, and
// whether its owner's session ended while this server ran (a server that restarted since ended
// every session, and says nothing of the owner's process). An owner that has not renewed since
// the server started less than a lease ago ($1 ms) is still coming back to it.
inline constexpr std::string_view kChannels =
    "SELECT c.channel, c.owner, c.epoch, c.takeovers,"
    " (c.lease_until IS NOT NULL AND c.lease_until > clock_timestamp()) AS leased,"
    " (c.owner_pid IS NOT NULL AND c.renewed_at > pg_postmaster_start_time()"
    " AND NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.owner_pid)) AS session_ended,"
    " (pg_postmaster_start_time() > clock_timestamp() - $1::integer * interval '1 millisecond'"
    " AND (c.renewed_at IS NULL OR c.renewed_at < pg_postmaster_start_time())) AS owner_coming_back"
    " FROM cluster_channel c ORDER BY c.channel";

inline constexpr std::string_view kNodes =
    "SELECT n.node, n.advertise, to_char(n.last_seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
    " (n.last_seen > clock_timestamp() - $1::integer * interval '1 millisecond'"
    " AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = n.session_pid)) AS live"
    " FROM cluster_node n ORDER BY n.node";

// The take, one statement: the channel's row locked (a row another node is taking is skipped,
// not waited for), checked under the lock (free, ours, lapsed by the server's clock, or its owner's
// session ended while the server ran), then the new epoch. A channel handed over to this node and
// not yet taken up (no renewal since) keeps the epoch of the hand-over, which no process has used:
// one owner, one epoch.
inline constexpr std::string_view kTake =
    "WITH takeable AS (SELECT c.channel FROM cluster_channel c WHERE c.channel = $1 AND (c.owner IS NULL OR c.owner = $2"
    " OR c.lease_until IS NULL OR c.lease_until <= clock_timestamp() OR (c.owner_pid IS NOT NULL"
    " AND c.renewed_at > pg_postmaster_start_time()"
    " AND NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.owner_pid))) FOR UPDATE SKIP LOCKED)"
    " UPDATE cluster_channel t SET owner = $2,"
    " epoch = t.epoch + CASE WHEN t.owner = $2 AND t.renewed_at IS NULL THEN 0 ELSE 1 END,"
    " lease_until = clock_timestamp() + $3::integer * interval '1 millisecond', owner_pid = pg_backend_pid(),"
    " renewed_at = clock_timestamp(), takeovers = t.takeovers + CASE WHEN t.owner IS NULL OR t.owner = $2 THEN 0 ELSE 1 END"
    " FROM takeable WHERE t.channel = takeable.channel RETURNING t.epoch";

// A hand-over: the channel to another node under a new epoch, its lease running from now, with no
// session of the new owner yet (it renews within the lease or loses the channel).
inline constexpr std::string_view kHandOver =
    "UPDATE cluster_channel SET owner = $3, epoch = epoch + 1, lease_until = clock_timestamp() + $4::integer * interval '1 millisecond',"
    " owner_pid = NULL, renewed_at = NULL WHERE channel = $1 AND epoch = $2 AND owner = $5 RETURNING epoch";

// A lease given up (a stop): the channel free at once for the next node.
inline constexpr std::string_view kRelease =
    "UPDATE cluster_channel SET owner = NULL, lease_until = NULL, owner_pid = NULL, renewed_at = NULL"
    " WHERE channel = $1 AND epoch = $2";

}  // namespace Brenlow::Streamer::Tool::ClusterQueries
