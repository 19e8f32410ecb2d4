#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/asrun/cClusterStore.h"
#include "tools/streamer/serve/cChannel.h"
#include "tools/streamer/serve/cChannelTable.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cLatenessHistogram.h"
#include "tools/streamer/serve/cServiceLog.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

// A channel's owner as this node last read it.
struct cOwnerView {
  std::string sNode;
  std::string sAdvertise;  // empty when the node is not known
  int64_t nEpoch = 0;
  bool bHere = false;      // this node owns it and is on air with it: its calls are carried out here
};

struct cNodeView {
  std::string sNode;
  std::string sAdvertise;
  std::string sLastSeen;
  bool bLive = false;
  std::vector<std::string> asChannels;  // owned
};

struct cClusterMetrics {
  std::string sNode;
  std::map<std::string, uint64_t> ownedByNode;    // every known node, 0 included
  std::map<std::string, uint64_t> takeoversByChannel;
  cLatenessHistogram::cSnapshot renewal;           // the time a beat with its renewals took
  bool bConnected = false;
};

// This service as one node of a cluster: a thread of its own beats the node's heart and renews
// its leases in PostgreSQL every round (a small part of the lease), takes the channels that are
// its to take (free, lapsed, or whose owner's session ended, in the order of their nodes), puts
// them on air from where their record ends, and gives up at once any it can no longer be sure of
// (its last renewal plus the lease, less a margin, by its own monotonic clock: the fence of each
// channel's output shuts at that instant by itself, whether or not this thread runs). A channel
// that only this node may own is never fenced: it plays on through any database outage.
class cClusterMember {
public:
  struct cServices {
    cServiceLog& log;
    cAsRunWriter& asRunWriter;
    cEventsHub& events;
    std::filesystem::path contentRoot;
  };

  // Checks this node's channel settings against the cluster's record and joins; std::runtime_error
  // naming the channel and the key when they differ while other nodes run.
  cClusterMember(const cServeConfig& config, const cChannelTable& channels,
                 cServices services);
  // Stops the thread; the channels stay as they are (Leave gives them up first).
  ~cClusterMember();
  cClusterMember(const cClusterMember&) = delete;
  cClusterMember& operator=(const cClusterMember&) = delete;

  const std::string& get_Node() const noexcept { return m_config.sNode; }

  // Makes every channel a standby of this node and starts the rounds.
  void Start();
  // Ends the rounds, leaving the channels as they are; Leave, a destructor, may follow.
  void Stop();
  // A stop: takes nothing more, gives every channel up at a module boundary, lets the as-run
  // writer flush, releases the leases so that the next nodes take them at once, and leaves.
  void Leave(std::chrono::steady_clock::time_point deadline);

  std::optional<cOwnerView> OwnerOf(const std::string& sChannel) const;
  std::vector<cNodeView> Nodes() const;
  cClusterMetrics Metrics() const;
  // Hands a channel this node owns to sNode at a module boundary; cRequestError when refused.
  void Move(const std::string& sChannel, const std::string& sNode);

private:
  struct cHeld {
    int64_t nEpoch = 0;
    bool bFenced = true;  // false for a channel only this node may own
    bool bOnAir = false;  // put on air: control calls are carried out here from then on
  };

  void run(std::stop_token stopToken);
  void round();
  // The nodes that may own the channel, in order: its own list, or every known node by name.
  std::vector<std::string> orderOf(const std::string& sChannel) const;
  bool mayOwn(const std::string& sChannel) const;
  void take(const std::string& sChannel, bool bFromOther);
  void giveUp(const std::string& sChannel, bool bCleanly, const std::string& sWhy);
  void checkDeadlines();
  void publishOwners(const std::vector<cClusterChannelRow>& aRows);

  const cClusterConfig m_config;
  cChannel& channelNamed(const std::string& sChannel) const;
  const cChannelTable& m_channels;
  std::map<std::string, std::vector<std::string>> m_nodesOf;  // each channel's own list
  cServices m_services;
  const std::chrono::milliseconds m_round;
  const std::chrono::milliseconds m_margin;

  mutable std::mutex m_storeMutex;  // one call at a time on the node's session
  cClusterStore m_store;

  mutable std::mutex m_mutex;
  std::map<std::string, cHeld> m_held;                      // guarded: on air here
  std::map<std::string, std::chrono::steady_clock::time_point> m_deadlines;  // guarded
  std::set<std::string> m_moving;                           // guarded: being handed over
  std::vector<cClusterChannelRow> m_aChannels;              // guarded: as last read
  std::vector<cClusterNodeRow> m_aNodes;                    // guarded
  std::map<std::string, uint64_t> m_takeovers;              // guarded
  bool m_bLeaving = false;                                  // guarded
  bool m_bConnected = true;                                 // guarded
  std::string m_sLastFailure;                               // the member thread's
  cLatenessHistogram m_renewal;

  std::jthread m_thread;  // last
};

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
