#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "tools/streamer/serve/cChannel.h"
#include "tools/streamer/serve/cChannelTable.h"
#include "tools/streamer/serve/serveConfig.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

// A reload refused whole: the configuration does not pass the checks of a start.
class cReloadRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the configuration again on SIGHUP or POST /api/reload and brings the channels to it
// without touching the others: a channel added starts stopped; one removed is stopped and goes;
// a new break length or hold limit takes effect at once; any other change of a channel at its
// next play (it is made anew once it stops, going on with its record and its stream). A
// configuration that does not pass the checks of a start is refused whole and nothing changes.
// The service's own keys take effect at the next start. Reload from any thread, one at a time.
class cServiceReloader {
public:
  cServiceReloader(std::filesystem::path configFile, cServeConfig config, cChannelTable& channels,
                   cChannelServices services);
  // Stops the thread that makes changed channels anew; pending changes are dropped.
  ~cServiceReloader();
  cServiceReloader(const cServiceReloader&) = delete;
  cServiceReloader& operator=(const cServiceReloader&) = delete;

  // cReloadRefused with the first problem; why: "SIGHUP", "the API", for the log.
  cReloadAnswer Reload(std::string_view sWhy);

private:
  void run(std::stop_token stopToken);
  // Makes the channel anew with its new settings, once it has stopped; true when done.
  bool remake(const cChannelConfig& config);
  [[noreturn]] void refuseInCluster(const std::string& sChannel) const;
  void remove(const std::string& sName);

  const std::filesystem::path m_configFile;
  cChannelTable& m_channels;
  const cChannelServices m_services;

  std::mutex m_reloadMutex;  // one reload at a time
  cServeConfig m_config;     // as last taken; under m_reloadMutex

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::map<std::string, cChannelConfig> m_pending;  // under m_mutex: changes waiting for their channel to stop

  std::jthread m_thread;  // last: it ends before the rest goes
};

}  // namespace Brenlow::Streamer::Tool::Serve
