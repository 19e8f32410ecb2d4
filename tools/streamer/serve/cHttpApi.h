#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/serve/cBearerToken.h"
#include "tools/streamer/serve/cChannel.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cServiceLog.h"

namespace httplib {
class Server;
}

namespace Brenlow::Streamer::Tool::Serve {

// What the HTTP API works on; owned by the service, outliving the API.
struct cApiContext {
  const std::map<std::string, std::unique_ptr<cChannel>>& channels;
  const cContentRoot& contentRoot;
  const cBearerToken& token;
  IAsRunDatabase& database;
  cAsRunWriter& asRunWriter;
  cEventsHub& events;
  cServiceLog& log;
};

// The HTTP API, the metrics page and the operator page on a pool of threads of its own. Each
// handler checks everything at the door and then calls one channel operation.
class cHttpApi {
public:
  static constexpr size_t smk_nMaxBodyBytes = 64 * 1024;

  explicit cHttpApi(cApiContext context);
  ~cHttpApi();  // stops serving and joins the threads
  cHttpApi(const cHttpApi&) = delete;
  cHttpApi& operator=(const cHttpApi&) = delete;

  // Binds and starts serving; returns the port (the one chosen when nPort is 0). std::runtime_error
  // when the address cannot be bound.
  uint16_t Start(const std::string& sHost, uint16_t nPort);
  // Ends the event streams, stops taking requests and waits for the ones in progress.
  void Stop();

private:
  void routes();

  cApiContext m_context;
  std::unique_ptr<httplib::Server> m_pServer;
  std::jthread m_thread;
};

}  // namespace Brenlow::Streamer::Tool::Serve
