#include "tools/streamer/serve/serveCommand.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/asrun/cHistoryWriter.h"
#include "tools/streamer/asrun/cKeptPlayWriter.h"
#include "tools/streamer/asrun/cScheduleMarkWriter.h"
#include "tools/streamer/common/cBlockedStopSignals.h"
#include "tools/streamer/serve/cBearerToken.h"
#include "tools/streamer/serve/cChannel.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/cControlAdmission.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cHttpApi.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/cRequestGuard.h"
#include "tools/streamer/serve/cServiceReloader.h"
#include "tools/streamer/serve/cServiceLog.h"
#include "tools/streamer/serve/cluster/cClusterMember.h"
#include "tools/streamer/serve/serveCheck.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// The time SIGTERM leaves for the last as-run rows; systemd's default stop timeout is 90 s.
constexpr std::chrono::seconds kFlushAtStop{20};

// SIGINT and SIGTERM stop the service, SIGHUP reloads its configuration.
int waitForSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  int nSignal = 0;
  while (sigwait(&signals, &nSignal) != 0) {
  }
  return nSignal;
}

// Puts back on air every channel that was playing when the last run ended.
void restorePlays(IAsRunDatabase& database, const cChannelTable& channels, const cContentRoot& contentRoot,
                  cServiceLog& log) {
  for (const cChannelPlay& play : database.LoadPlays()) {
    const std::shared_ptr<cChannel> pChannel = channels.Find(play.sChannel);
    if (!pChannel) {
      if (play.eState != ePlayState::eStopped)
        log.Warning("", "kept play of channel \"" + play.sChannel + "\", which the configuration no longer has, left off air");
      continue;
    }
    try {
      // A stopped play only tells the channel how its plays are numbered: nothing of it is read.
      pChannel->Restore(play, play.eState == ePlayState::eStopped ? std::filesystem::path(play.sDir)
                                                                    : contentRoot.ResolveDirectory(play.sDir));
    } catch (const std::exception& error) {
      log.Failure(play.sChannel, "cannot put playtime " + std::to_string(play.nPlaytime) + " back on air: " + error.what());
    }
  }
}

// Stops and closes every channel, a few at a time: one after the other, the stops of a thousand
// channels add up past the two seconds a stop on SIGTERM may take.
void shutdownChannels(cChannelTable& channels) {
  std::vector<std::shared_ptr<cChannel>> apChannels = channels.All();
  for (const std::shared_ptr<cChannel>& pChannel : apChannels) channels.Remove(pChannel->get_Name());
  std::atomic<size_t> nNext{0};
  const size_t nWorkers = std::min<size_t>(apChannels.size(), std::clamp(std::thread::hardware_concurrency(), 1U, 16U));
  {
    std::vector<std::jthread> workers;
    for (size_t n = 0; n < nWorkers; ++n)
      workers.emplace_back([&] {
        for (size_t i = nNext++; i < apChannels.size(); i = nNext++) {
          apChannels[i]->Shutdown();
          apChannels[i].reset();
        }
      });
  }
}

}  // namespace

int runServe(const cServeOptions& options) {
  // Before any thread starts, so that the signals come to the wait below and nowhere else.
  const cBlockedStopSignals blockedSignals;
  cServeConfig config;
  try {
    config = loadServeConfig(options.configFile);
  } catch (const cConfigError& error) {
    std::fprintf(options.bCheck ? stdout : stderr, "%s%s\n", options.bCheck ? "" : "streamer: ", error.what());
    return 1;
  }
  // The checks of --check, made by every start too, so that a bad output never reaches a play.
  // --check gives its verdict on standard output; a start refused says why on standard error.
  const cServeCheck check = checkServeConfig(config);
  for (const std::string& sProblem : check.asProblems)
    std::fprintf(options.bCheck ? stdout : stderr, "%s%s\n", options.bCheck ? "" : "streamer: ", sProblem.c_str());
  if (!check.asProblems.empty()) return 1;
  if (options.bCheck) {
    std::printf("%s\n", check.sSummary.c_str());
    return 0;
  }
  // Destroyed last, so that every line logged before it, the last one of the stop included, is written.
  cServiceLog log(options.bLogJson, options.nLogLevel, config.logOutputs);
  const cBearerToken token(config.tokenFile);
  const cContentRoot contentRoot(config.contentRoot);
  const std::shared_ptr<IAsRunDatabase> pDatabase = openAsRunDatabase(config.sDatabase);
  cAsRunWriter asRunWriter(pDatabase, cAsRunWriterSettings{.nMemoryBound = config.nAsRunMemoryRows},
                           [&log](IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage) {
                             log.Write(eLevel, "", "as-run record: " + sMessage);
                           });
  cKeptPlayWriter keptPlays(pDatabase, std::chrono::seconds(1),
                            [&log](IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sChannel,
                                   const std::string& sMessage) { log.Write(eLevel, sChannel, sMessage); });
  cHistoryWriter history(pDatabase, cHistoryWriterSettings{},
                         [&log](IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage) {
                           log.Write(eLevel, "", sMessage);
                         });
  cScheduleMarkWriter scheduleMarks(pDatabase, std::chrono::seconds(1),
                                    [&log](IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sChannel,
                                           const std::string& sMessage) { log.Write(eLevel, sChannel, sMessage); });
  cEventsHub events(config.nEventsKept);
  const auto pPsiPacer = std::make_shared<cPsiPacer>();
  const auto pClock = std::make_shared<cSystemClock>();

  cChannelTable channels;
  const cChannelServices services{log,     asRunWriter, *pDatabase,     keptPlays,      events,      pPsiPacer,
                                  pClock, &history,    &scheduleMarks, &contentRoot};
  std::unique_ptr<cServiceReloader> pReloader;  // once the channels are made
  // A node whose settings differ from the cluster's record is refused here, before it binds.
  std::unique_ptr<Cluster::cClusterMember> pCluster;
  if (config.cluster)
    pCluster = std::make_unique<Cluster::cClusterMember>(
        config, channels, Cluster::cClusterMember::cServices{log, asRunWriter, events, contentRoot.get_Path()});
  // Bound before any channel goes on air, so that a second service on the address is refused
  // before it sends anything.
  cControlAdmission controls;
  cRequestGuard guard(config.sListenHost, config.aHosts, token);
  cHttpApi api({channels, contentRoot, token, *pDatabase, asRunWriter, events, log, controls, guard,
                [&pReloader] {
                  if (!pReloader) throw cRequestError(503, "the service is starting");
                  return pReloader->Reload("POST /api/reload");
                },
                pCluster.get()});
  const uint16_t nPort = api.Bind(config.sListenHost, config.nListenPort);
  struct cChannelsGoFirst {
    std::unique_ptr<cServiceReloader>& pReloader;
    cChannelTable& channels;
    ~cChannelsGoFirst() {
      pReloader.reset();
      shutdownChannels(channels);
    }
  } const channelsGoFirst{pReloader, channels};
  // The cluster's rounds end before the channels they reach go.
  struct cClusterStopsFirst {
    Cluster::cClusterMember* pMember;
    ~cClusterStopsFirst() {
      if (pMember) pMember->Stop();
    }
  } const clusterStopsFirst{pCluster.get()};
  for (const cChannelConfig& channelConfig : config.aChannels) {
    try {
      channels.Add(channelConfig.sName, std::make_shared<cChannel>(channelConfig, services));
    } catch (const std::exception& error) {
      throw std::runtime_error("channel " + channelConfig.sName + ": " + error.what());
    }
  }
  log.Info("", "as-run record in " + pDatabase->Describe() + ", schema version " +
                   std::to_string(pDatabase->SchemaVersion()));
  // In a cluster each channel goes on air from the node that takes it.
  if (pCluster) {
    pCluster->Start();
    log.Info("", "node " + config.cluster->sNode + " of a cluster, lease " + std::to_string(config.cluster->lease.count()) +
                     " ms, reached at " + config.cluster->sAdvertise);
  } else {
    restorePlays(*pDatabase, channels, contentRoot, log);
    // Each schedule goes on from what its channel plays again.
    for (const std::shared_ptr<cChannel>& pChannel : channels.All()) pChannel->StartSchedule();
  }
  pReloader = std::make_unique<cServiceReloader>(options.configFile, config, channels, services);

  api.Serve();
  log.Info("", "listening on " + config.sListenHost + ":" + std::to_string(nPort) + " with " +
                   std::to_string(channels.Size()) + " channel(s)" + (token.get_Required() ? ", POST needs the token" : ""));

  int nSignal = 0;
  while ((nSignal = waitForSignal()) == SIGHUP) {
    try {
      pReloader->Reload("SIGHUP");
    } catch (const cReloadRefused&) {
      // Logged with its reason; the service goes on as it was.
    }
  }
  log.Info("", std::string("stopping on ") + (nSignal == SIGTERM ? "SIGTERM" : "SIGINT"));
  // The other nodes take this node's channels at their next slots: each given up at a module
  // boundary, its stream end in the record first. Control calls are taken until then.
  if (pCluster) pCluster->Leave(std::chrono::steady_clock::now() + kFlushAtStop);
  api.Stop();
  pReloader.reset();
  // Every channel stopped, with its kept play left as it was, so the next start resumes it.
  shutdownChannels(channels);
  const auto flushDeadline = std::chrono::steady_clock::now() + kFlushAtStop;
  const bool bFlushed = asRunWriter.Flush(flushDeadline);
  if (!history.Flush(flushDeadline) || !scheduleMarks.Flush(flushDeadline))
    log.Failure("", "the channels' history or their schedules' states could not all be written before the stop");
  const cAsRunWriterCounts counts = asRunWriter.get_Counts();
  if (!bFlushed) {
    log.Failure("", std::to_string(counts.nPending) + " as-run row(s) could not be written before the stop");
    return 1;
  }
  log.Info("", "stopped; " + std::to_string(counts.nWritten) + " as-run row(s) written");
  return 0;
}

}  // namespace Brenlow::Streamer::Tool::Serve
