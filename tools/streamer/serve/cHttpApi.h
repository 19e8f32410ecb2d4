#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tools/streamer/serve/cApiContext.h"

namespace Brenlow::Streamer::Tool::Serve {

class cHttpServer;

// The HTTP API, the metrics page and the operator page on a pool of threads of its own, each
// route one named handler of apiRoutes(). The pool has a thread for every event stream and every
// control call that the bounds let in, and threads for reads beyond them, so that health, status
// and reads are answered while control calls wait.
class cHttpApi {
public:
  static constexpr size_t smk_nMaxBodyBytes = 64 * 1024;
  static constexpr size_t smk_nReadThreads = 16;

  explicit cHttpApi(cApiContext context);
  ~cHttpApi();  // stops serving and joins the threads
  cHttpApi(const cHttpApi&) = delete;
  cHttpApi& operator=(const cHttpApi&) = delete;

  // Binds the address, alone: a second service on it is refused here, before it can put any channel
  // on air. Returns the port (the one chosen when nPort is 0); std::runtime_error naming the
  // address when it cannot be bound.
  uint16_t Bind(const std::string& sHost, uint16_t nPort);
  // Starts answering on the bound address.
  void Serve();
  // Ends the event streams, stops taking requests and waits for the ones in progress.
  void Stop();

private:
  void routes();

  cApiContext m_context;
  std::unique_ptr<cHttpServer> m_pServer;
  std::string m_sAddress;  // as bound, for messages
  std::jthread m_thread;
};

}  // namespace Brenlow::Streamer::Tool::Serve
