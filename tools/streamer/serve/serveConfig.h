#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cRequestGuard.h"
#include "tools/streamer/serve/cServiceLog.h"

namespace Brenlow::Streamer::Tool::Serve {

// One [[channel]] table of the configuration.
struct cChannelConfig {
  std::string sName;
  eBackend eKind = eBackend::eMpeg;
  std::string sOutput;                             // as written; "file:" and passphrase_file paths made absolute
  std::string sSecondOutput;                       // two paths: the other rtp:// URL (empty: one path)
  std::optional<std::string> sPlatform;
  std::optional<std::filesystem::path> headerXml;  // absolute
  bool bPsi = true;
  std::optional<int64_t> nMuxRate;
  std::optional<double> breakSeconds;
  // The IANA zone of the channel's days and local times.
  std::string sTimezone = "UTC";
  // Played, looped, wherever the channel's schedule has nothing.
  struct cFiller {
    std::string sDir;  // as written, inside the content root
    int32_t nPlaytime = 0;
    bool operator==(const cFiller&) const = default;
  };
  std::optional<cFiller> filler;
  // How long the channel may stay PAUSED or WAITINGFORPAUSE before monitoring calls it held too
  // long; exported as streamer_channel_hold_limit_seconds, judged by the site's alert rules.
  std::optional<double> maxHoldSeconds;
  // The programme's SCTE-35 cues: a udp://, rtp:// or srt:// source, as written.
  std::optional<std::string> sCues;

  bool operator==(const cChannelConfig&) const = default;
  // In a cluster, the nodes that may own the channel, in order of preference; empty: every node.
  std::vector<std::string> asNodes;
};

// [cluster]: this service is one node of several that share the channels and one PostgreSQL
// database, each channel on air from one of them.
struct cClusterConfig {
  std::string sNode;                         // 1-32 of [a-z0-9-], unique among the nodes
  std::chrono::milliseconds lease{3000};     // how long an owner may go unheard before its channels move
  std::string sAdvertise;                    // how the other nodes reach this one: http://HOST:PORT

  bool operator==(const cClusterConfig&) const = default;
};

// The whole configuration of `streamer serve`, every path made absolute.
struct cServeConfig {
  std::filesystem::path file;
  // Where relative paths lie; without [service] state_dir, the config's own folder.
  std::optional<std::filesystem::path> stateDir;
  std::string sListenHost = "127.0.0.1";
  uint16_t nListenPort = 8080;
  std::vector<cRequestGuard::cHost> aHosts;  // names the service answers to besides its address
  std::optional<std::filesystem::path> tokenFile;
  std::string sDatabase;  // an absolute SQLite file or a postgresql:// URL
  std::filesystem::path contentRoot;
  // As-run rows kept in memory while the database refuses; beyond them rows are dropped and counted.
  size_t nAsRunMemoryRows = cAsRunWriterSettings{}.nMemoryBound;
  cServiceLogOutputs logOutputs;  // the file absolute
  // The latest events kept for event streams that come back.
  size_t nEventsKept = cEventsHub::smk_nDefaultRingEvents;
  std::vector<cChannelConfig> aChannels;
  std::optional<cClusterConfig> cluster;
};

// A configuration refused: what() is one line naming the file, the line and the key.
class cConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads and checks a configuration file; unknown keys are refused, not ignored.
cServeConfig loadServeConfig(const std::filesystem::path& file);

// Channel names are 1-32 of [a-z0-9-]: they appear in URLs, metric labels and log lines.
bool isChannelName(std::string_view sName);

}  // namespace Brenlow::Streamer::Tool::Serve
