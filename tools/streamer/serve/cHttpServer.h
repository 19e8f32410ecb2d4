#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/streamer/serve/cConnectionReader.h"
#include "tools/streamer/serve/cHttpConnection.h"

namespace Brenlow::Streamer::Tool::Serve {

// cpp-httplib's server, its requests read by a connection reader instead of by its threads:
// httplib reads a request on the thread that will answer it, with a time-out per read only, so
// a client that sends a byte now and then holds a thread for ever, and two dozen of them take
// the API down. Here httplib's accepting thread hands each connection to the reader at once, and
// an HTTP thread of nThreads gets a connection only with a whole request in its buffer, which
// httplib then reads, routes and answers as ever.
class cHttpServer final : public httplib::Server {
public:
  struct cSettings {
    size_t nThreads = 8;
    size_t nMaxHeadBytes = 64 * 1024;
    size_t nMaxBodyBytes = 64 * 1024;
    size_t nMaxRequestsPerConnection = 100;
    std::chrono::milliseconds writeTimeout{5000};
    cConnectionReader::cTimes times;
  };

  explicit cHttpServer(cSettings settings);
  ~cHttpServer() override;

  // After httplib's stop: closes the connections that wait and ends the threads once the
  // requests under way are answered.
  void StopConnections();

private:
  // httplib's hook for an accepted connection, on the accepting thread's pool.
  bool process_and_close_socket(socket_t nSocket) override;

  void dispatch(std::unique_ptr<cHttpConnection> pConnection, size_t nLength);
  void answer(std::unique_ptr<cHttpConnection> pConnection, size_t nLength);
  void work(std::stop_token stopToken);

  struct cJob {
    std::unique_ptr<cHttpConnection> pConnection;
    size_t nLength = 0;
  };

  const cSettings m_settings;
  cConnectionReader m_reader;

  std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::deque<cJob> m_jobs;  // guarded by m_mutex
  std::vector<std::jthread> m_threads;
};

}  // namespace Brenlow::Streamer::Tool::Serve
