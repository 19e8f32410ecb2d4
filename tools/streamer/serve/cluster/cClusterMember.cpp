#include "tools/streamer/serve/cluster/cClusterMember.h"

#include <algorithm>
#include <condition_variable>

#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/cluster/channelSettingsRecord.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

namespace {

using tClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A round is a small part of the lease: an owner's death is seen within one, and an owner renews
// many times before its lease could lapse.
milliseconds roundOf(milliseconds lease) { return std::clamp(lease / 30, milliseconds(20), milliseconds(500)); }
// What an owner leaves between the end of its own sending and the earliest instant another node
// may take the channel: the round trip of the renewal, a burst under way, and clocks that run at
// slightly different rates on two machines.
milliseconds marginOf(milliseconds lease) { return std::max(lease / 5, 3 * roundOf(lease)); }
// A round spends no more than this on taking channels, so that the renewals of those it holds
// are never late for it.
milliseconds takingBudgetOf(milliseconds lease) { return std::max(milliseconds(100), marginOf(lease) / 2); }

}  // namespace

cClusterMember::cClusterMember(const cServeConfig& config, const cChannelTable& channels,
                               cServices services)
    : m_config(*config.cluster), m_channels(channels), m_services(std::move(services)), m_round(roundOf(m_config.lease)),
      m_margin(marginOf(m_config.lease)), m_store(config.sDatabase, m_config.sNode, m_config.lease) {
  for (const cChannelConfig& channel : config.aChannels) m_nodesOf[channel.sName] = channel.asNodes;
  m_store.BeginCheckIn();
  const std::map<std::string, std::string> recorded = m_store.RecordedSettings();
  const std::vector<std::string> asOthers = m_store.OtherLiveNodes();
  for (const cChannelConfig& channel : config.aChannels) {
    const nlohmann::json here = channelSettingsRecord(channel);
    const auto found = recorded.find(channel.sName);
    if (found != recorded.end() && !asOthers.empty()) {
      const std::optional<std::string> sDifference = settingsDifference(here, nlohmann::json::parse(found->second));
      if (sDifference)
        throw std::runtime_error("channel " + channel.sName + ": " + *sDifference + " (node " + asOthers.front() +
                                 " runs with the recorded settings)");
      continue;
    }
    // A cluster that no node runs takes the settings of the first node that starts.
    if (found == recorded.end() || settingsDifference(here, nlohmann::json::parse(found->second)))
      m_store.RecordSettings(channel.sName, here.dump());
  }
  if (!asOthers.empty())
    for (const auto& [sChannel, sSettings] : recorded)
      if (!m_nodesOf.contains(sChannel))
        throw std::runtime_error("channel " + sChannel + ": the cluster has it (node " + asOthers.front() +
                                 " runs it), but this node's config does not");
  m_store.Join(m_config.sAdvertise);
}

cClusterMember::~cClusterMember() { Stop(); }

// The channels of a cluster stay as they are while it runs (a reload changes none of them).
cChannel& cClusterMember::channelNamed(const std::string& sChannel) const {
  const std::shared_ptr<cChannel> pChannel = m_channels.Find(sChannel);
  if (!pChannel) throw std::out_of_range("no channel " + sChannel);
  return *pChannel;
}

void cClusterMember::Stop() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

void cClusterMember::Start() {
  for (const std::shared_ptr<cChannel>& pChannel : m_channels.All()) pChannel->JoinCluster(m_config.sNode);
  m_thread = std::jthread([this](std::stop_token stopToken) { run(stopToken); });
}

void cClusterMember::run(std::stop_token stopToken) {
  std::mutex wakeMutex;
  std::condition_variable_any wake;
  while (!stopToken.stop_requested()) {
    const tClock::time_point next = tClock::now() + m_round;
    try {
      round();
    } catch (const std::exception& error) {
      m_services.log.Failure("", std::string("cluster round failed: ") + error.what());
    }
    std::unique_lock lock(wakeMutex);
    wake.wait_until(lock, stopToken, next, [] { return false; });
  }
}

bool cClusterMember::mayOwn(const std::string& sChannel) const {
  const std::vector<std::string>& asNodes = m_nodesOf.at(sChannel);
  return asNodes.empty() || std::find(asNodes.begin(), asNodes.end(), m_config.sNode) != asNodes.end();
}

std::vector<std::string> cClusterMember::orderOf(const std::string& sChannel) const {
  const std::vector<std::string>& asNodes = m_nodesOf.at(sChannel);
  if (!asNodes.empty()) return asNodes;
  std::vector<std::string> asAll;
  for (const cClusterNodeRow& node : m_aNodes) asAll.push_back(node.sNode);
  if (std::find(asAll.begin(), asAll.end(), m_config.sNode) == asAll.end()) asAll.push_back(m_config.sNode);
  std::sort(asAll.begin(), asAll.end());
  return asAll;
}

void cClusterMember::round() {
  const tClock::time_point beforeBeat = tClock::now();
  std::vector<cClusterLease> aLeases;
  std::vector<cClusterChannelRow> aRows;
  std::vector<cClusterNodeRow> aNodes;
  try {
    bool bLeaving = false;
    {
      std::scoped_lock lock(m_mutex);
      bLeaving = m_bLeaving;
    }
    std::scoped_lock storeLock(m_storeMutex);
    aLeases = m_store.Beat(bLeaving);
    const tClock::duration beat = tClock::now() - beforeBeat;
    m_renewal.Observe(std::chrono::duration<double>(beat).count());
    if (beat > m_margin / 2)
      m_services.log.Warning("", "cluster: a beat took " +
                                     std::to_string(std::chrono::duration_cast<milliseconds>(beat).count()) +
                                     " ms, near the margin of the lease");
    aRows = m_store.Channels();
    aNodes = m_store.Nodes();
  } catch (const std::exception& error) {
    {
      std::scoped_lock lock(m_mutex);
      m_bConnected = false;
    }
    if (m_sLastFailure != error.what()) m_services.log.Warning("", std::string("cluster: ") + error.what());
    m_sLastFailure = error.what();
    checkDeadlines();
    return;
  }
  if (!m_sLastFailure.empty()) m_services.log.Info("", "cluster: the database answers again");
  m_sLastFailure.clear();

  std::vector<std::string> asLost;
  {
    std::scoped_lock lock(m_mutex);
    m_bConnected = true;
    for (auto& [sChannel, held] : m_held) {
      const bool bRenewed = std::any_of(aLeases.begin(), aLeases.end(), [&](const cClusterLease& lease) {
        return lease.sChannel == sChannel && lease.nEpoch == held.nEpoch;
      });
      if (!bRenewed) {
        asLost.push_back(sChannel);
        continue;
      }
      if (!held.bFenced) continue;
      const tClock::time_point deadline = beforeBeat + m_config.lease - m_margin;
      m_deadlines[sChannel] = deadline;
      channelNamed(sChannel).get_Fence().SendUntil(deadline);
    }
    m_aNodes = aNodes;
  }
  for (const std::string& sChannel : asLost) giveUp(sChannel, false, "another node owns the channel now");
  checkDeadlines();
  publishOwners(aRows);

  std::set<std::string> asLive{m_config.sNode};
  for (const cClusterNodeRow& node : aNodes)
    if (node.bLive) asLive.insert(node.sNode);
  for (const cClusterChannelRow& row : aRows) {
    if (tClock::now() - beforeBeat > takingBudgetOf(m_config.lease)) break;  // the rest next round
    if (!m_nodesOf.contains(row.sChannel) || !mayOwn(row.sChannel)) continue;
    {
      std::scoped_lock lock(m_mutex);
      if (m_bLeaving || m_held.contains(row.sChannel) || m_moving.contains(row.sChannel)) continue;
    }
    if (row.sOwner == m_config.sNode) {
      // Ours already: handed over to this node, held by it before a restart, or given up when
      // the lease could not be renewed. Its last rows reach the record first, so that the
      // record says where the stream is.
      if (!m_services.asRunWriter.Flush(tClock::now() + m_margin / 4)) continue;
      take(row.sChannel, false);
      continue;
    }
    const bool bOwnerGone = row.sOwner && (!row.bLeased || row.bSessionEnded);
    if (row.sOwner && !bOwnerGone) continue;
    // A server back from an outage longer than the lease: every lease has lapsed, but the owners
    // are alive and come back to it. For a lease of time they alone may take their channels.
    if (row.sOwner && row.bOwnerComingBack) continue;
    // The first live node of the channel's order takes it; the others wait for it.
    for (const std::string& sNode : orderOf(row.sChannel)) {
      if (!asLive.contains(sNode) || (bOwnerGone && sNode == *row.sOwner)) continue;
      if (sNode == m_config.sNode) take(row.sChannel, row.sOwner.has_value());
      break;
    }
  }
}

void cClusterMember::take(const std::string& sChannel, bool bFromOther) {
  const tClock::time_point beforeTake = tClock::now();
  std::optional<int64_t> nEpoch;
  {
    std::scoped_lock storeLock(m_storeMutex);
    nEpoch = m_store.Take(sChannel);
  }
  if (!nEpoch) return;
  const std::shared_ptr<cChannel> pChannel = m_channels.Find(sChannel);
  cChannel& channel = *pChannel;
  const std::vector<std::string>& asNodes = m_nodesOf.at(sChannel);
  const bool bFenced = !(asNodes.size() == 1 && asNodes.front() == m_config.sNode);
  const tClock::time_point deadline = beforeTake + m_config.lease - m_margin;
  if (bFenced)
    channel.get_Fence().SendUntil(deadline);
  else
    channel.get_Fence().Open();
  {
    std::scoped_lock lock(m_mutex);
    m_held[sChannel] = cHeld{*nEpoch, bFenced};
    m_deadlines[sChannel] = bFenced ? deadline : tClock::time_point::max();
    if (bFromOther) ++m_takeovers[sChannel];
  }
  channel.set_Owner(m_config.sNode, *nEpoch);
  m_services.events.Publish(cOwnerEvent{cWireName(sChannel), cWireName(m_config.sNode), *nEpoch});
  try {
    channel.TakeOver(*nEpoch, m_services.contentRoot);
  } catch (const std::exception& error) {
    m_services.log.Failure(sChannel, std::string("cannot go on air after taking the channel: ") + error.what());
    {
      std::scoped_lock lock(m_mutex);
      m_held.erase(sChannel);
      m_deadlines.erase(sChannel);
    }
    channel.GiveUp(false);
    try {
      std::scoped_lock storeLock(m_storeMutex);
      m_store.Release(sChannel, *nEpoch);
    } catch (const std::exception&) {
      // The lease lapses by itself.
    }
    return;
  }
  {
    std::scoped_lock lock(m_mutex);
    if (const auto held = m_held.find(sChannel); held != m_held.end()) held->second.bOnAir = true;
  }
  m_services.log.Info(sChannel, std::string(bFromOther ? "took the channel over" : "owns the channel") + ", epoch " +
                                    std::to_string(*nEpoch));
}

void cClusterMember::giveUp(const std::string& sChannel, bool bCleanly, const std::string& sWhy) {
  const std::shared_ptr<cChannel> pChannel = m_channels.Find(sChannel);
  cChannel& channel = *pChannel;
  const auto forget = [&] {
    std::scoped_lock lock(m_mutex);
    m_deadlines.erase(sChannel);
    return m_held.erase(sChannel) > 0;
  };
  if (bCleanly) {
    {
      std::scoped_lock lock(m_mutex);
      if (!m_held.contains(sChannel)) return;
    }
    // Still renewed while it waits for its module boundary, so that the fence does not cut the
    // module short; then no longer.
    channel.GiveUp(true);
    forget();
    channel.get_Fence().Shut();
  } else {
    if (!forget()) return;
    channel.GiveUp(false);
  }
  m_services.log.Write(bCleanly ? IStreamerLogger::eStreamerLogLevel_INFO : IStreamerLogger::eStreamerLogLevel_WARNING,
                       sChannel, "off air here: " + sWhy);
}

void cClusterMember::checkDeadlines() {
  std::vector<std::string> asLapsed;
  {
    std::scoped_lock lock(m_mutex);
    const tClock::time_point now = tClock::now();
    for (const auto& [sChannel, deadline] : m_deadlines)
      if (deadline <= now) asLapsed.push_back(sChannel);
  }
  for (const std::string& sChannel : asLapsed)
    giveUp(sChannel, false, "the lease could not be renewed in time; another node may take the channel");
}

void cClusterMember::publishOwners(const std::vector<cClusterChannelRow>& aRows) {
  std::vector<cClusterChannelRow> aBefore;
  {
    std::scoped_lock lock(m_mutex);
    aBefore = std::exchange(m_aChannels, aRows);
  }
  for (const cClusterChannelRow& row : aRows) {
    const std::shared_ptr<cChannel> pChannel = m_channels.Find(row.sChannel);
    if (!pChannel) continue;
    const auto before = std::find_if(aBefore.begin(), aBefore.end(),
                                     [&](const cClusterChannelRow& old) { return old.sChannel == row.sChannel; });
    if (before != aBefore.end() && before->sOwner == row.sOwner && before->nEpoch == row.nEpoch) continue;
    pChannel->set_Owner(row.sOwner, row.nEpoch);
    // This node's own takes were told as they happened.
    if (row.sOwner && *row.sOwner != m_config.sNode)
      m_services.events.Publish(cOwnerEvent{cWireName(row.sChannel), cWireName(*row.sOwner), row.nEpoch});
  }
}

void cClusterMember::Leave(std::chrono::steady_clock::time_point deadline) {
  {
    std::scoped_lock lock(m_mutex);
    m_bLeaving = true;
  }
  // Gone at once for the other nodes' takes: a channel whose order names this node first is taken
  // by the next as soon as it is given up, not when the last of this node's channels is.
  try {
    std::scoped_lock storeLock(m_storeMutex);
    m_store.Leave();
  } catch (const std::exception& error) {
    m_services.log.Warning("", std::string("cluster: cannot leave (the node's heart stops by itself): ") + error.what());
  }
  // The rounds go on renewing, taking nothing, until every channel is given up.
  std::map<std::string, cHeld> held;
  {
    std::scoped_lock lock(m_mutex);
    held = m_held;
  }
  {
    // At a boundary each, all at once: a module period at most, however many channels; each
    // released as soon as its stream end is in the record, so that the next node has the whole
    // module period to come on air.
    std::vector<std::jthread> givers;
    for (const auto& [sChannel, entry] : held)
      givers.emplace_back([this, deadline, sChannel = sChannel, nEpoch = entry.nEpoch] {
        giveUp(sChannel, true, "the node stops");
        if (!m_services.asRunWriter.Flush(std::min(deadline, tClock::now() + m_config.lease / 2)))
          m_services.log.Warning(sChannel, "cluster: the stream end is not in the database; the next owner goes on from the record");
        try {
          std::scoped_lock storeLock(m_storeMutex);
          m_store.Release(sChannel, nEpoch);
        } catch (const std::exception& error) {
          m_services.log.Warning(sChannel, std::string("cluster: cannot give the lease up (it lapses by itself): ") + error.what());
        }
      });
  }
  Stop();
  if (!m_services.asRunWriter.Flush(deadline))
    m_services.log.Warning("", "cluster: the last rows are not in the database");
  try {
    std::scoped_lock storeLock(m_storeMutex);
    m_store.Leave();
  } catch (const std::exception& error) {
    m_services.log.Warning("", std::string("cluster: cannot leave (the node's heart stops by itself): ") + error.what());
  }
  std::scoped_lock lock(m_mutex);
  m_held.clear();
  m_deadlines.clear();
}

std::optional<cOwnerView> cClusterMember::OwnerOf(const std::string& sChannel) const {
  std::scoped_lock lock(m_mutex);
  const auto row = std::find_if(m_aChannels.begin(), m_aChannels.end(),
                                [&](const cClusterChannelRow& entry) { return entry.sChannel == sChannel; });
  if (row == m_aChannels.end() || !row->sOwner) return std::nullopt;
  cOwnerView owner{*row->sOwner, "", row->nEpoch, false};
  const auto held = m_held.find(sChannel);
  if (held != m_held.end()) return cOwnerView{m_config.sNode, m_config.sAdvertise, held->second.nEpoch, held->second.bOnAir};
  for (const cClusterNodeRow& node : m_aNodes)
    if (node.sNode == owner.sNode) owner.sAdvertise = node.sAdvertise;
  return owner;
}

std::vector<cNodeView> cClusterMember::Nodes() const {
  std::scoped_lock lock(m_mutex);
  std::vector<cNodeView> aNodes;
  for (const cClusterNodeRow& node : m_aNodes) {
    cNodeView view{node.sNode, node.sAdvertise, node.sLastSeen, node.bLive, {}};
    for (const cClusterChannelRow& row : m_aChannels)
      if (row.sOwner == node.sNode) view.asChannels.push_back(row.sChannel);
    aNodes.push_back(std::move(view));
  }
  return aNodes;
}

cClusterMetrics cClusterMember::Metrics() const {
  cClusterMetrics metrics;
  metrics.sNode = m_config.sNode;
  metrics.renewal = m_renewal.Snapshot();
  std::scoped_lock lock(m_mutex);
  metrics.bConnected = m_bConnected;
  for (const cClusterNodeRow& node : m_aNodes) metrics.ownedByNode[node.sNode] = 0;
  for (const cClusterChannelRow& row : m_aChannels)
    if (row.sOwner) ++metrics.ownedByNode[*row.sOwner];
  for (const std::shared_ptr<cChannel>& pChannel : m_channels.All()) metrics.takeoversByChannel[pChannel->get_Name()] = 0;
  for (const auto& [sName, nCount] : m_takeovers) metrics.takeoversByChannel[sName] = nCount;
  return metrics;
}

void cClusterMember::Move(const std::string& sChannel, const std::string& sNode) {
  if (!m_channels.Find(sChannel)) throw cRequestError(404, "no channel \"" + sChannel + "\"");
  int64_t nEpoch = 0;
  {
    std::scoped_lock lock(m_mutex);
    const auto held = m_held.find(sChannel);
    if (held == m_held.end()) throw cRequestError(409, "channel " + sChannel + " is not on air from node " + m_config.sNode);
    if (sNode == m_config.sNode) throw cRequestError(409, "channel " + sChannel + " is on node " + sNode + " already");
    const auto node = std::find_if(m_aNodes.begin(), m_aNodes.end(), [&](const cClusterNodeRow& row) { return row.sNode == sNode; });
    if (node == m_aNodes.end() || !node->bLive) throw cRequestError(409, "node " + sNode + " is not running");
    const std::vector<std::string>& asNodes = m_nodesOf.at(sChannel);
    if (!asNodes.empty() && std::find(asNodes.begin(), asNodes.end(), sNode) == asNodes.end())
      throw cRequestError(409, "node " + sNode + " is not among the nodes of channel " + sChannel);
    if (!m_moving.insert(sChannel).second) throw cRequestError(409, "channel " + sChannel + " is being moved already");
    nEpoch = held->second.nEpoch;
  }
  struct cMoved {
    cClusterMember& member;
    const std::string& sChannel;
    ~cMoved() {
      std::scoped_lock lock(member.m_mutex);
      member.m_moving.erase(sChannel);
    }
  } const moved{*this, sChannel};
  giveUp(sChannel, true, "handed over to node " + sNode);
  // The next owner goes on from the record: the stream end must be in it first.
  if (!m_services.asRunWriter.Flush(tClock::now() + m_config.lease / 2))
    m_services.log.Warning(sChannel, "the stream end is not in the database yet; node " + sNode + " goes on from the record");
  std::optional<int64_t> nNew;
  try {
    std::scoped_lock storeLock(m_storeMutex);
    nNew = m_store.HandOver(sChannel, nEpoch, sNode);
  } catch (const std::exception& error) {
    throw cRequestError(503, std::string("off air here, but the hand-over failed (the lease lapses by itself): ") + error.what());
  }
  if (!nNew) throw cRequestError(409, "channel " + sChannel + " was taken by another node meanwhile");
  {
    // Calls for the channel go to its new owner from now on, not at this node's next read.
    std::scoped_lock lock(m_mutex);
    for (cClusterChannelRow& row : m_aChannels)
      if (row.sChannel == sChannel) {
        row.sOwner = sNode;
        row.nEpoch = *nNew;
      }
  }
  channelNamed(sChannel).set_Owner(sNode, *nNew);
  m_services.events.Publish(cOwnerEvent{cWireName(sChannel), cWireName(sNode), *nNew});
  m_services.log.Info(sChannel, "handed over to node " + sNode + ", epoch " + std::to_string(*nNew));
}

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
