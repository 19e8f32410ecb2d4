/*
 * One thread waits with epoll on the client sockets, gathers the bytes of each request and passes
 * the connection to m_dispatch once the framing finds the request whole. Add and Return only fill
 * an inbox under m_mutex and wake the thread through an eventfd; the map of connections belongs to
 * that thread until Stop has joined it. A dispatched connection has left both the map and the
 * epoll set, and comes back through Return for its next request. Deadlines end connections that
 * are idle, stalled or too slow.
 */
#include "tools/streamer/serve/cConnectionReader.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

const char* reasonPhrase(int nStatus) {
  switch (nStatus) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Sends what the socket takes now; an answer to a client that may not read is never waited for.
void sendNow(int nSocket, std::string_view sText) {
  while (!sText.empty()) {
    // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
    // would end the process. A full send buffer also ends the loop, and the rest of the text is
    // dropped.
    const ssize_t nSent = ::send(nSocket, sText.data(), sText.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent <= 0) return;
    sText.remove_prefix(static_cast<size_t>(nSent));
  }
}

void sendRefusal(int nSocket, int nStatus, std::string_view sReason) {
  // The newline is added before the size is taken, so Content-Length counts it.
  const std::string sBody = errorText(sReason) + "\n";
  sendNow(nSocket, "HTTP/1.1 " + std::to_string(nStatus) + " " + reasonPhrase(nStatus) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(sBody.size()) +
                       "\r\nConnection: close\r\n\r\n" + sBody);
}

void setNonBlocking(int nSocket) {
  const int nFlags = ::fcntl(nSocket, F_GETFL);
  if (nFlags >= 0) ::fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK);
}

}  // namespace

cConnectionReader::cConnectionReader(cRequestFraming framing, cTimes times, tDispatch dispatch)
    : m_framing(framing), m_times(times), m_dispatch(std::move(dispatch)), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_epoll.get() < 0 || m_wake.get() < 0)
    throw std::system_error(errno, std::generic_category(), "cannot wait for HTTP connections");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = m_wake.get();
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &event) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot wait for HTTP connections");
  // Started last, when the epoll set and the wake descriptor are ready; a constructor that throws
  // earlier leaves no thread behind.
  m_thread = std::jthread([this](std::stop_token stopToken) { run(stopToken); });
}

cConnectionReader::~cConnectionReader() { Stop(); }

void cConnectionReader::Add(int nSocket) { Return(std::make_unique<cHttpConnection>(nSocket)); }

void cConnectionReader::Return(std::unique_ptr<cHttpConnection> pConnection) {
  {
    std::scoped_lock lock(m_mutex);
    if (m_bStopped) return;  // closed here
    m_apInbox.push_back(std::move(pConnection));
  }
  // Without this the connection would lie in the inbox until epoll_wait ends by itself, up to a
  // second later.
  const uint64_t nOne = 1;
  (void)!::write(m_wake.get(), &nOne, sizeof nOne);
}

void cConnectionReader::Stop() {
  {
    std::scoped_lock lock(m_mutex);
    // Set before the thread is joined, so that no connection can enter the inbox after the last
    // clear below.
    m_bStopped = true;
  }
  if (m_thread.joinable()) {
    m_thread.request_stop();
    // The stop request alone does not interrupt epoll_wait; the eventfd does.
    const uint64_t nOne = 1;
    (void)!::write(m_wake.get(), &nOne, sizeof nOne);
    m_thread.join();
  }
  m_connections.clear();
  std::scoped_lock lock(m_mutex);
  m_apInbox.clear();
}

void cConnectionReader::run(std::stop_token stopToken) {
  std::array<epoll_event, 64> aEvents{};
  while (!stopToken.stop_requested()) {
    const int nReady = ::epoll_wait(m_epoll.get(), aEvents.data(), static_cast<int>(aEvents.size()),
                                    waitMilliseconds(tClock::now()));
    for (int n = 0; n < nReady; ++n) {
      const int nFd = aEvents[static_cast<size_t>(n)].data.fd;
      if (nFd == m_wake.get()) {
        // The read sets the counter back to 0. Three connections added before it make one wake
        // with a count of 3, which is enough because takeInbox empties the whole inbox.
        uint64_t nCount = 0;
        (void)!::read(m_wake.get(), &nCount, sizeof nCount);
        takeInbox();
      } else {
        readFrom(nFd);
      }
    }
    expire(tClock::now());
  }
}

void cConnectionReader::takeInbox() {
  std::vector<std::unique_ptr<cHttpConnection>> apArrived;
  {
    std::scoped_lock lock(m_mutex);
    // The lock covers the swap alone: watch can go on to dispatch, and a Return made from there
    // needs the same mutex.
    apArrived.swap(m_apInbox);
  }
  for (auto& pConnection : apArrived) {
    // Beyond the bound a new connection is closed at once; one coming back keeps its place.
    if (pConnection->nAnswered == 0 && m_connections.size() >= smk_nMaxConnections) continue;
    watch(std::move(pConnection));
  }
}

void cConnectionReader::watch(std::unique_ptr<cHttpConnection> pConnection) {
  const int nSocket = pConnection->socket.get();
  setNonBlocking(nSocket);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = nSocket;
  // On failure the connection is destroyed on return, as nothing would ever report its bytes.
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, nSocket, &event) != 0) return;
  cHttpConnection& connection = *pConnection;
  connection.bContinueSent = false;
  connection.bRequestUnderWay = !connection.sBuffer.empty();  // the next request, sent at once behind the last
  const tClock::time_point now = tClock::now();
  connection.whole = now + m_times.request;
  // With bytes of a request in hand the stall limit applies, otherwise the longer or shorter idle
  // limit for the next request to begin.
  connection.deadline = connection.bRequestUnderWay ? std::min(connection.whole, now + m_times.stall) : now + m_times.idle;
  m_connections[nSocket] = std::move(pConnection);
  // Bytes already in the buffer raise no epoll event, so a request that came whole behind the last
  // one would otherwise wait for more input.
  if (connection.bRequestUnderWay) frame(nSocket);
}

void cConnectionReader::readFrom(int nSocket) {
  const auto p = m_connections.find(nSocket);
  if (p == m_connections.end()) return;
  cHttpConnection& connection = *p->second;
  std::array<char, 16 * 1024> acBuffer{};
  bool bEnded = false;
  for (;;) {
    const ssize_t nRead = ::recv(nSocket, acBuffer.data(), acBuffer.size(), MSG_DONTWAIT);
    if (nRead > 0) {
      // After a refusal the input is read only to be thrown away.
      if (connection.bDraining) continue;
      connection.sBuffer.append(acBuffer.data(), static_cast<size_t>(nRead));
      const tClock::time_point now = tClock::now();
      if (!connection.bRequestUnderWay) {
        connection.bRequestUnderWay = true;
        connection.whole = now + m_times.request;
      }
      // Each arrival moves the stall limit on, but never past the limit for the whole request.
      // With 30 s for the request and 10 s for a stall, bytes at 25 s set the deadline to 30 s,
      // not 35 s.
      connection.deadline = std::min(connection.whole, now + m_times.stall);
      // Enough to judge the request by: framing refuses a request larger than this.
      if (connection.sBuffer.size() > m_framing.get_MaxRequestBytes()) break;
      continue;
    }
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    bEnded = true;  // the client's end of sending, or a failure of the connection
    break;
  }
  // A client may end its sending after a whole request and still wait for the answer.
  if (!connection.bDraining) frame(nSocket);
  // frame may have dispatched the connection, after which the reference above must not be used;
  // the map tells whether it is still here. A dispatched one is left to its new holder.
  if (bEnded && m_connections.contains(nSocket)) forget(nSocket);
}

void cConnectionReader::frame(int nSocket) {
  const auto p = m_connections.find(nSocket);
  cHttpConnection& connection = *p->second;
  const cRequestFraming::cResult result = m_framing.Frame(connection.sBuffer);
  switch (result.eState) {
    case cRequestFraming::eVerdict::eIncomplete:
      // Sent once per request, however many reads find it incomplete; watch resets the flag.
      if (result.bExpectsContinue && !connection.bContinueSent) {
        sendNow(nSocket, "HTTP/1.1 100 Continue\r\n\r\n");
        connection.bContinueSent = true;
      }
      return;
    case cRequestFraming::eVerdict::eRefused:
      refuse(connection, result.nStatus, result.sReason);
      return;
    case cRequestFraming::eVerdict::eComplete: {
      // Ownership is taken out and the socket leaves the epoll set before the dispatch, so this
      // thread cannot read from a connection another one is working on. Neither p nor connection
      // may be used after the erase.
      std::unique_ptr<cHttpConnection> pConnection = std::move(p->second);
      ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, nSocket, nullptr);
      m_connections.erase(p);
      m_dispatch(std::move(pConnection), result.nLength);
      return;
    }
  }
}

// Answers and ends the sending side, but keeps the connection in the map to drain it until the
// client closes or the linger time is over. Closing a TCP socket with unread input can reset the
// connection and lose the answer before the client has read it.
void cConnectionReader::refuse(cHttpConnection& connection, int nStatus, const std::string& sReason) {
  sendRefusal(connection.socket.get(), nStatus, sReason);
  ::shutdown(connection.socket.get(), SHUT_WR);
  connection.bDraining = true;
  connection.sBuffer.clear();
  connection.deadline = tClock::now() + m_times.linger;
}

void cConnectionReader::expire(tClock::time_point now) {
  // Collected first, because forget erases from the map being walked.
  std::vector<int> anExpired;
  for (const auto& [nSocket, pConnection] : m_connections)
    if (pConnection->deadline <= now) anExpired.push_back(nSocket);
  for (const int nSocket : anExpired) {
    cHttpConnection& connection = *m_connections[nSocket];
    // Only a request that has begun is owed a 408. An idle connection, or one whose linger time is
    // over, is closed without a word.
    if (connection.bRequestUnderWay && !connection.bDraining)
      refuse(connection, 408,
             connection.whole <= now
                 ? "the request was not read whole within " + std::to_string(m_times.request.count() / 1000) + " s"
                 : "the request stopped coming for " + std::to_string(m_times.stall.count() / 1000) + " s");
    else
      forget(nSocket);
  }
}

// Leaves the epoll set while the descriptor is still open; the erase then destroys the connection.
void cConnectionReader::forget(int nSocket) {
  ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, nSocket, nullptr);
  m_connections.erase(nSocket);
}

// Waits until the nearest deadline, at most one second. Rounding up matters: a deadline 0.4 ms
// away gives 1, where 0 would make the loop spin until it passed. A deadline already past gives 0,
// never a negative value, which epoll_wait takes as no limit.
int cConnectionReader::waitMilliseconds(tClock::time_point now) const {
  auto next = now + std::chrono::seconds(1);
  for (const auto& [nSocket, pConnection] : m_connections) next = std::min(next, pConnection->deadline);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::max<int64_t>(0, wait.count()));
}

}  // namespace Brenlow::Streamer::Tool::Serve
