#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/postgresCall.h"

namespace Brenlow::Streamer::Tool {

// A channel as the cluster's record has it, read by one node.
struct cClusterChannelRow {
  std::string sChannel;
  std::optional<std::string> sOwner;
  int64_t nEpoch = 0;
  int64_t nTakeovers = 0;
  bool bLeased = false;        // its lease runs, by the server's clock
  bool bSessionEnded = false;  // its owner's session ended while the server ran: the owner died
  bool bOwnerComingBack = false;  // the server started less than a lease ago, and the owner has not renewed since
};

struct cClusterNodeRow {
  std::string sNode;
  std::string sAdvertise;
  std::string sLastSeen;  // ISO 8601 UTC, empty when never or gone
  bool bLive = false;     // its session runs and its heart beat within the lease
};

// A lease this node holds after a beat.
struct cClusterLease {
  std::string sChannel;
  int64_t nEpoch = 0;
};

// One node's session with the cluster's PostgreSQL server: its heart, its leases, its takes and
// hand-overs. The session's backend is what the other nodes watch (its end is the node's death),
// so it is one connection, the cluster thread's alone, never shared with the as-run writer. A
// lost connection is made again on the next call. Every failure is a cAsRunDatabaseError; a call
// never blocks past the lease (the connection's TCP timeout is the lease).
class cClusterStore {
public:
  cClusterStore(std::string sUrl, std::string sNode, std::chrono::milliseconds lease);
  ~cClusterStore();
  cClusterStore(const cClusterStore&) = delete;
  cClusterStore& operator=(const cClusterStore&) = delete;

  const std::string& get_Node() const noexcept { return m_sNode; }

  // The check of a node's settings and its join, one node at a time: BeginCheckIn, the reads and
  // records, Join, which commits.
  void BeginCheckIn();
  // The node's row: its address and its session.
  void Join(std::string_view sAdvertise);
  // The node's row marked gone, so that no other node waits for it.
  void Leave();
  std::vector<std::string> OtherLiveNodes();
  // Each channel's recorded settings (JSON text), by channel.
  std::map<std::string, std::string> RecordedSettings();
  void RecordSettings(std::string_view sChannel, std::string_view sSettings);

  // The node's heart and every lease it holds; the leases still its own come back. A node that
  // leaves renews its leases with its heart stopped: no other node waits for it.
  std::vector<cClusterLease> Beat(bool bLeaving = false);
  std::vector<cClusterChannelRow> Channels();
  std::vector<cClusterNodeRow> Nodes();
  // Takes the channel if, under its row lock, it is still free, lapsed or its owner's session
  // ended; the new epoch, or nothing (taken by another node, or renewed meanwhile).
  std::optional<int64_t> Take(std::string_view sChannel);
  // Gives a channel this node owns under nEpoch to sNode; the new epoch, or nothing when it
  // was no longer this node's.
  std::optional<int64_t> HandOver(std::string_view sChannel, int64_t nEpoch, std::string_view sNode);
  // Gives the lease up: the channel free for the next node.
  void Release(std::string_view sChannel, int64_t nEpoch);

  // Whether the last call found the server.
  bool get_Connected() const noexcept;

private:
  using tResult = tPostgresResult;

  void connect();
  tResult run(std::string_view sSql, const std::vector<std::string>& aValues, ExecStatusType eExpected,
              std::string_view sWhat);

  const std::string m_sUrl;  // may hold a password: never in a message
  const std::string m_sMaskedUrl;
  const std::string m_sNode;
  const std::string m_sLeaseMs;
  const std::chrono::milliseconds m_lease;
  tPostgresConnection m_pConnection;
};

}  // namespace Brenlow::Streamer::Tool
