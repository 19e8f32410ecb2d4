/*
 * Answers HTTP requests on a fixed set of worker threads that share one job queue. An accepted
 * socket goes to the connection reader, whose callback queues the connection with the length of
 * its request; a worker takes the job, lets httplib answer from the buffered bytes and returns the
 * connection to the reader if it may carry another request. Stopping ends the reader before the
 * workers.
 */
#include "tools/streamer/serve/cHttpServer.h"

#include "tools/streamer/serve/cBufferedStream.h"

namespace Brenlow::Streamer::Tool::Serve {

cHttpServer::cHttpServer(cSettings settings)
    : m_settings(settings),
      m_reader(cRequestFraming(settings.nMaxHeadBytes, settings.nMaxBodyBytes), settings.times,
               [this](std::unique_ptr<cHttpConnection> pConnection, size_t nLength) {
                 dispatch(std::move(pConnection), nLength);
               }) {
  // httplib's own pool only hands connections over.
  new_task_queue = [] { return new httplib::ThreadPool(2); };
  set_payload_max_length(settings.nMaxBodyBytes);
  // What httplib's Keep-Alive header tells clients, as the reader keeps connections.
  set_keep_alive_max_count(settings.nMaxRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(settings.times.idle).count());
  for (size_t n = 0; n < settings.nThreads; ++n)
    m_threads.emplace_back([this](std::stop_token stopToken) { work(stopToken); });
}

cHttpServer::~cHttpServer() { StopConnections(); }

void cHttpServer::StopConnections() {
  m_reader.Stop();
  for (std::jthread& thread : m_threads) thread.request_stop();
  m_cv.notify_all();
  // Clearing joins each thread. They were asked to stop beforehand, so they finish side by side
  // and not one after another.
  m_threads.clear();
  std::scoped_lock lock(m_mutex);
  m_jobs.clear();
}

bool cHttpServer::process_and_close_socket(socket_t nSocket) {
  m_reader.Add(nSocket);
  return true;
}

void cHttpServer::dispatch(std::unique_ptr<cHttpConnection> pConnection, size_t nLength) {
  {
    std::scoped_lock lock(m_mutex);
    m_jobs.push_back({std::move(pConnection), nLength});
  }
  m_cv.notify_one();
}

void cHttpServer::work(std::stop_token stopToken) {
  for (;;) {
    cJob job;
    {
      std::unique_lock lock(m_mutex);
      // After a stop request the wait still returns true while jobs are queued, so the workers
      // drain the queue before they return.
      if (!m_cv.wait(lock, stopToken, [this] { return !m_jobs.empty(); })) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    answer(std::move(job.pConnection), job.nLength);
  }
}

void cHttpServer::answer(std::unique_ptr<cHttpConnection> pConnection, size_t nLength) {
  cHttpConnection& connection = *pConnection;
  cBufferedStream stream(connection.socket.get(), std::string_view(connection.sBuffer).substr(0, nLength),
                         m_settings.writeTimeout);
  // With a limit of 100, the hundredth answer makes bLast true, and httplib is told to close.
  const bool bLast = ++connection.nAnswered >= m_settings.nMaxRequestsPerConnection;
  bool bClientCloses = false;
  const bool bAnswered = process_request(stream, bLast, bClientCloses, nullptr);
  // What httplib left of the request (the body of one it refused unread) goes with it.
  connection.sBuffer.erase(0, nLength);
  // Otherwise pConnection is destroyed on return. Bytes beyond nLength stay in its buffer as the
  // start of the next request.
  if (bAnswered && !bLast && !bClientCloses && !stream.get_WriteFailed()) m_reader.Return(std::move(pConnection));
}

}  // namespace Brenlow::Streamer::Tool::Serve
