#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/streamer/serve/cHttpConnection.h"
#include "tools/streamer/common/cUniqueFd.h"
#include "tools/streamer/serve/cRequestFraming.h"

namespace Brenlow::Streamer::Tool::Serve {

// Takes in the API's requests on one thread of its own, every connection at once (epoll), and
// hands a connection on only once a whole request has come: a slow or silent client costs a
// descriptor and a buffer, never an HTTP thread. A request not read whole within the request
// time of its first byte, or whose bytes stop coming for the stall time, is dropped with 408; a
// connection idle for the idle time is closed; one whose framing is refused is answered and then
// read to its end for the linger time, so that the client sees the answer. Add and Return from
// any thread.
class cConnectionReader {
public:
  struct cTimes {
    std::chrono::milliseconds request{10'000};
    std::chrono::milliseconds stall{5'000};
    std::chrono::milliseconds idle{5'000};
    std::chrono::milliseconds linger{2'000};
  };
  static constexpr size_t smk_nMaxConnections = 1000;

  // A connection with a whole request of nLength bytes at the front of its buffer.
  using tDispatch = std::function<void(std::unique_ptr<cHttpConnection> pConnection, size_t nLength)>;

  cConnectionReader(cRequestFraming framing, cTimes times, tDispatch dispatch);
  ~cConnectionReader();
  cConnectionReader(const cConnectionReader&) = delete;
  cConnectionReader& operator=(const cConnectionReader&) = delete;

  // A connection just accepted; the reader owns the socket from now on.
  void Add(int nSocket);
  // A connection whose request was answered and that stays open for the next.
  void Return(std::unique_ptr<cHttpConnection> pConnection);
  // Closes every connection it holds and ends its thread; later ones are closed at once.
  void Stop();

private:
  using tClock = cHttpConnection::tClock;

  void run(std::stop_token stopToken);
  void takeInbox();
  void watch(std::unique_ptr<cHttpConnection> pConnection);
  void readFrom(int nSocket);
  // Frames what the connection holds: hands a whole request on, answers a refused one.
  void frame(int nSocket);
  void refuse(cHttpConnection& connection, int nStatus, const std::string& sReason);
  void expire(tClock::time_point now);
  void forget(int nSocket);
  int waitMilliseconds(tClock::time_point now) const;

  const cRequestFraming m_framing;
  const cTimes m_times;
  const tDispatch m_dispatch;
  cUniqueFd m_epoll;
  cUniqueFd m_wake;  // an eventfd: the inbox has connections

  std::mutex m_mutex;
  std::vector<std::unique_ptr<cHttpConnection>> m_apInbox;  // guarded by m_mutex
  bool m_bStopped = false;                                  // guarded by m_mutex

  std::map<int, std::unique_ptr<cHttpConnection>> m_connections;  // the reader thread's only
  std::jthread m_thread;
};

}  // namespace Brenlow::Streamer::Tool::Serve
