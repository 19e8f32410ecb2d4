#include "tools/streamer/serve/cServiceReloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "tools/streamer/serve/serveCheck.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// How often a channel with a change waiting is looked at to see whether it has stopped.
constexpr auto kRemakeInterval = std::chrono::milliseconds(250);
// How long a remade channel waits for the record of its last stream end.
constexpr auto kRecordWait = std::chrono::seconds(5);

// The keys a reload changes on air at once: the rest of a channel's settings are its play's.
cChannelConfig withoutOnAirKeys(cChannelConfig config) {
  config.breakSeconds.reset();
  config.maxHoldSeconds.reset();
  return config;
}

// The [service] keys whose change waits for a restart, by name.
std::vector<std::string> serviceKeysChanged(const cServeConfig& was, const cServeConfig& now) {
  std::vector<std::string> asKeys;
  const auto note = [&](bool bChanged, const char* sKey) {
    if (bChanged) asKeys.emplace_back(sKey);
  };
  note(was.stateDir != now.stateDir, "state_dir");
  note(was.sListenHost != now.sListenHost || was.nListenPort != now.nListenPort, "listen");
  note(was.aHosts != now.aHosts, "hosts");
  note(was.tokenFile != now.tokenFile, "token_file");
  note(was.sDatabase != now.sDatabase, "database");
  note(was.contentRoot != now.contentRoot, "content_root");
  note(was.nAsRunMemoryRows != now.nAsRunMemoryRows, "asrun_memory_rows");
  note(was.logOutputs != now.logOutputs, "log_file");
  note(was.nEventsKept != now.nEventsKept, "events_kept");
  note(was.cluster != now.cluster, "cluster");
  return asKeys;
}

const cChannelConfig* findChannel(const cServeConfig& config, const std::string& sName) {
  const auto p = std::find_if(config.aChannels.begin(), config.aChannels.end(),
                              [&](const cChannelConfig& channel) { return channel.sName == sName; });
  return p == config.aChannels.end() ? nullptr : &*p;
}

}  // namespace

cServiceReloader::cServiceReloader(std::filesystem::path configFile, cServeConfig config, cChannelTable& channels,
                                   cChannelServices services)
    : m_configFile(std::move(configFile)), m_channels(channels), m_services(std::move(services)),
      m_config(std::move(config)), m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {}

cServiceReloader::~cServiceReloader() {
  m_thread.request_stop();
  m_wake.notify_all();
}

cReloadAnswer cServiceReloader::Reload(std::string_view sWhy) {
  std::scoped_lock reloadLock(m_reloadMutex);
  cServiceLog& log = m_services.log;
  log.Info("", fmt::format("reloading {} on {}", m_configFile.string(), sWhy));
  cServeConfig config;
  try {
    config = loadServeConfig(m_configFile);
  } catch (const cConfigError& error) {
    log.Failure("", std::string("reload refused, nothing changed: ") + error.what());
    throw cReloadRefused(error.what());
  }
  // The checks of a start; an output a channel has open already is its own, not a collision.
  const cServeCheck check = checkServeConfig(config);
  if (!check.asProblems.empty()) {
    for (const std::string& sProblem : check.asProblems) log.Failure("", "reload refused, nothing changed: " + sProblem);
    throw cReloadRefused(check.asProblems.front());
  }

  // The nodes of a cluster share each channel's settings, checked against the record as each
  // starts: there a channel is added, removed or changed only with every node stopped.
  if (m_config.cluster) {
    for (const cChannelConfig& was : m_config.aChannels)
      if (const cChannelConfig* pNow = findChannel(config, was.sName); !pNow || !(*pNow == was))
        refuseInCluster(was.sName);
    for (const cChannelConfig& channel : config.aChannels)
      if (!findChannel(m_config, channel.sName)) refuseInCluster(channel.sName);
  }

  cReloadAnswer answer;
  answer.asAtRestart = serviceKeysChanged(m_config, config);
  for (const cChannelConfig& was : m_config.aChannels)
    if (!findChannel(config, was.sName)) {
      remove(was.sName);
      answer.asRemoved.push_back(was.sName);
    }
  for (const cChannelConfig& channel : config.aChannels) {
    const cChannelConfig* pWas = findChannel(m_config, channel.sName);
    if (!pWas) {
      auto pChannel = std::make_shared<cChannel>(channel, m_services);
      // Its plays numbered and its stream carried on from any record it has; on air only when asked.
      for (cChannelPlay play : m_services.database.LoadPlays())
        if (play.sChannel == channel.sName) {
          play.eState = ePlayState::eStopped;
          pChannel->Restore(play, play.sDir);
        }
      m_channels.Add(channel.sName, std::move(pChannel));
      answer.asAdded.push_back(channel.sName);
      continue;
    }
    if (*pWas == channel) continue;
    if (const std::shared_ptr<cChannel> pChannel = m_channels.Find(channel.sName)) pChannel->ApplyAtOnce(channel);
    std::scoped_lock lock(m_mutex);
    if (withoutOnAirKeys(*pWas) == withoutOnAirKeys(channel)) {
      m_pending.erase(channel.sName);
      answer.asChanged.push_back(channel.sName);
    } else {
      m_pending[channel.sName] = channel;
      answer.asAtNextPlay.push_back(channel.sName);
    }
  }
  m_config = std::move(config);
  m_wake.notify_all();
  log.Info("", fmt::format("reloaded: {} added, {} removed, {} changed at once, {} at their next play{}",
                           answer.asAdded.size(), answer.asRemoved.size(), answer.asChanged.size(),
                           answer.asAtNextPlay.size(),
                           answer.asAtRestart.empty() ? std::string()
                                                      : fmt::format("; {} at the next start", fmt::join(answer.asAtRestart, ", "))));
  return answer;
}

void cServiceReloader::refuseInCluster(const std::string& sChannel) const {
  const std::string sWhy = "channel " + sChannel +
                           ": in a cluster a channel is added, removed or changed with every node stopped";
  m_services.log.Failure("", "reload refused, nothing changed: " + sWhy);
  throw cReloadRefused(sWhy);
}

void cServiceReloader::remove(const std::string& sName) {
  {
    std::scoped_lock lock(m_mutex);
    m_pending.erase(sName);
  }
  const std::shared_ptr<cChannel> pChannel = m_channels.Remove(sName);
  if (!pChannel) return;
  // Stopped for good: a later start does not put a play of a channel no longer configured back.
  if (pChannel->Status().nPlaytime) {
    try {
      pChannel->Stop();
    } catch (const std::exception& error) {
      m_services.log.Warning(sName, std::string("stop of the removed channel: ") + error.what());
    }
  }
  pChannel->Shutdown();
  m_services.log.Info(sName, "removed by the reload");
}

bool cServiceReloader::remake(const cChannelConfig& config) {
  const std::shared_ptr<cChannel> pOld = m_channels.Find(config.sName);
  if (!pOld) return true;
  if (pOld->Status().nPlaytime) return false;
  pOld->Shutdown();
  // The new channel reads where the old one's stream ended from the record.
  if (!m_services.asRunWriter.Flush(std::chrono::steady_clock::now() + kRecordWait))
    m_services.log.Warning(config.sName, "the record of the stream's end is not written yet; the remade channel may "
                                         "start its stream anew");
  auto pNew = std::make_shared<cChannel>(config, m_services);
  // A play asked for in the moment before the old one stopped is kept, and goes on.
  for (const cChannelPlay& play : m_services.database.LoadPlays())
    if (play.sChannel == config.sName) {
      try {
        pNew->Restore(play, play.sDir);
      } catch (const std::exception& error) {
        m_services.log.Failure(config.sName, std::string("cannot put the play back after the change: ") + error.what());
      }
    }
  m_channels.Replace(config.sName, std::move(pNew));
  m_services.log.Info(config.sName, "its new settings take effect");
  return true;
}

void cServiceReloader::run(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    m_wake.wait_for(lock, stopToken, kRemakeInterval, [&] { return false; });
    for (auto p = m_pending.begin(); p != m_pending.end() && !stopToken.stop_requested();) {
      const cChannelConfig config = p->second;
      lock.unlock();
      bool bDone = true;
      try {
        bDone = remake(config);
      } catch (const std::exception& error) {
        m_services.log.Failure(config.sName, std::string("cannot take the new settings: ") + error.what());
      }
      lock.lock();
      // A reload meanwhile may have changed or dropped it.
      p = m_pending.find(config.sName);
      if (p == m_pending.end()) continue;
      if (bDone && p->second == config) {
        p = m_pending.erase(p);
      } else {
        ++p;
      }
    }
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve
