/*
 * Sends queued datagrams over SRT live connections, as the listening, calling or rendezvous side.
 * The constructor resolves the addresses, opens the listener if there is one and starts a
 * connection thread, which makes, watches and replaces connections. Append fills the queue and
 * Flush sends it to the sockets in m_aConnections; m_mutex guards that list and the counters, so
 * no socket is closed in the middle of a send. Close waits for delivery before it stops the
 * thread, the destructor does not. The totals of closed connections live on in m_closed.
 */
#include "tools/streamer/output/cSrtSender.h"

#include <netdb.h>
#include <srt/srt.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "tools/streamer/common/hostPort.h"

namespace Brenlow::Streamer::Tool {

namespace {

using namespace std::chrono_literals;
using eMode = cOutputTarget::eSrtMode;

constexpr int knConnectTimeoutMs = 2000;
constexpr auto kRetryAfter = 1s;
// How often the connection thread looks at its stop token and at the connections' states.
constexpr int knPollMs = 100;
constexpr int knBacklog = 16;
constexpr auto kDrainMore = 1s;
constexpr auto kFirstTryMore = 500ms;
constexpr auto kDeliveryMore = 100ms;  // beyond the far end's latency, for the last message to be handed on  // beyond the latency, for what libsrt still holds at the close

// Turns host and port into the raw bytes of a sockaddr, whose size also tells bind and connect the
// address length. A failure throws with sWhat in front, so the message says which step went wrong.
std::vector<uint8_t> resolve(const std::string& sHost, uint16_t nPort, bool bPassive, const std::string& sWhat) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | (bPassive ? AI_PASSIVE : 0);
  addrinfo* pResult = nullptr;
  const std::string sPort = std::to_string(nPort);
  if (const int nError = ::getaddrinfo(sHost.c_str(), sPort.c_str(), &hints, &pResult); nError != 0)
    throw std::runtime_error(sWhat + " " + sHost + ": " + ::gai_strerror(nError));
  // The first result is taken; its bytes are copied because freeaddrinfo releases the list.
  const auto* pBytes = reinterpret_cast<const uint8_t*>(pResult->ai_addr);
  std::vector<uint8_t> address(pBytes, pBytes + pResult->ai_addrlen);
  ::freeaddrinfo(pResult);
  return address;
}

const sockaddr* asAddress(const std::vector<uint8_t>& address) { return reinterpret_cast<const sockaddr*>(address.data()); }
int lengthOf(const std::vector<uint8_t>& address) { return static_cast<int>(address.size()); }

// Numeric host and port only, so no name lookup holds up the connection thread.
std::string peerText(const sockaddr_storage& address) {
  char aHost[NI_MAXHOST] = "", aPort[NI_MAXSERV] = "";
  const socklen_t nLength = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), nLength, aHost, sizeof aHost, aPort, sizeof aPort,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "a caller";
  return hostPortText({aHost, static_cast<uint16_t>(std::atoi(aPort))});
}

// libsrt keeps its last error per thread, so this has to follow the failed call on the same
// thread. The closing full stop goes because the text lands inside longer lines and serves as the
// error kind in the tally.
std::string lastError() {
  std::string sText = srt_getlasterror_str();
  while (!sText.empty() && (sText.back() == '.' || sText.back() == ' ')) sText.pop_back();
  return sText;
}

// An SRT epoll set, released with its owner.
class cEpoll {
public:
  cEpoll() : m_nId(srt_epoll_create()) {
    if (m_nId < 0) throw std::runtime_error("cannot make an SRT epoll set: " + lastError());
    // Lets srt_epoll_uwait wait on a set without sockets, which libsrt otherwise reports as an
    // error.
    srt_epoll_set(m_nId, SRT_EPOLL_ENABLE_EMPTY);
  }
  ~cEpoll() { srt_epoll_release(m_nId); }
  cEpoll(const cEpoll&) = delete;
  cEpoll& operator=(const cEpoll&) = delete;
  int Id() const { return m_nId; }

private:
  const int m_nId;
};

// A socket of libsrt, closed with its owner unless released.
class cSocket {
public:
  explicit cSocket(int nSocket) : m_nSocket(nSocket) {}
  ~cSocket() {
    if (m_nSocket != SRT_INVALID_SOCK) srt_close(m_nSocket);
  }
  cSocket(const cSocket&) = delete;
  cSocket& operator=(const cSocket&) = delete;
  int Get() const { return m_nSocket; }
  // Hands the socket to the caller; the destructor then finds SRT_INVALID_SOCK and closes nothing.
  int Release() { return std::exchange(m_nSocket, SRT_INVALID_SOCK); }

private:
  int m_nSocket;
};

// Adds one connection's totals since it began. The 0 keeps libsrt from clearing its figures, so
// repeated calls see running totals; each call must therefore add to a set of counters that does
// not hold this connection yet. The round-trip time is the largest seen, not a sum. If libsrt
// gives no figures, the counters stay as they are.
void addStats(int nSocket, cSrtCounters& counters, bool bRtt) {
  SRT_TRACEBSTATS perf{};
  if (srt_bstats(nSocket, &perf, 0) != 0) return;
  counters.nRetransmitted += static_cast<uint64_t>(std::max(0, perf.pktRetransTotal));
  counters.nDropped += static_cast<uint64_t>(std::max(0, perf.pktSndDropTotal));
  if (bRtt) counters.dRttMs = std::max(counters.dRttMs, perf.msRTT);
}

}  // namespace

cSrtSender::cSrtSender(const cOutputTarget& target, std::string sDescription, std::optional<std::string> sPassphrase, tWarn warn)
    : m_target(target),
      m_sDescription(std::move(sDescription)),
      m_sPassphrase(std::move(sPassphrase)),
      m_tally(m_sDescription, std::move(warn)) {
  const auto fail = [&](const std::string& sWhy) { return std::runtime_error("cannot send to " + m_sDescription + ": " + sWhy); };
  try {
    if (m_target.eMode == eMode::eListener) {
      m_local = resolve(m_target.sHost, m_target.nPort, true, "cannot listen on");
    } else {
      m_remote = resolve(m_target.sHost, m_target.nPort, false, "cannot resolve");
      // The wildcard address has to be of the remote's family, as a socket bound to IPv4 cannot
      // connect to an IPv6 address.
      const int nFamily = asAddress(m_remote)->sa_family;
      const std::string sLocalHost = m_target.sLocalAddress.value_or(nFamily == AF_INET6 ? "::" : "0.0.0.0");
      // Rendezvous needs a known port on both sides: with target port 9000 and no local port
      // given, 9000 is bound here too. A plain caller passes 0 and gets a free port.
      const uint16_t nLocalPort = m_target.eMode == eMode::eRendezvous ? m_target.nLocalPort.value_or(m_target.nPort) : 0;
      // Otherwise m_local stays empty, which tells runCaller to skip the bind.
      if (m_target.sLocalAddress || m_target.eMode == eMode::eRendezvous)
        m_local = resolve(sLocalHost, nLocalPort, true, "cannot bind to");
    }
  } catch (const std::runtime_error& error) {
    throw fail(error.what());
  }
  // Bound here and not on the connection thread, so that a port already in use fails the
  // constructor instead of being told later.
  if (m_target.eMode == eMode::eListener) {
    cSocket listener(newSocket());
    if (srt_bind(listener.Get(), asAddress(m_local), lengthOf(m_local)) == SRT_ERROR)
      throw fail("cannot listen on " + hostPortText({m_target.sHost, m_target.nPort}) + ": " + lastError());
    if (srt_listen(listener.Get(), knBacklog) == SRT_ERROR) throw fail("cannot listen: " + lastError());
    m_nListener = listener.Release();
  }
  // Started after the addresses and the listener are set, since the thread reads them without a
  // lock.
  m_worker = std::jthread([this](std::stop_token stopToken) { run(std::move(stopToken)); });
  if (m_target.eMode == eMode::eListener) return;
  // Gives a caller the chance to be connected before the first Flush. The wait ends after 2000 +
  // 500 = 2500 ms at the latest, and its outcome is not an error: the thread goes on trying.
  std::unique_lock lock(m_mutex);
  m_firstTry.wait_for(lock, std::chrono::milliseconds(knConnectTimeoutMs) + kFirstTryMore, [this] { return m_bFirstTryDone; });
}

// Releases the waiting constructor. Every way a first try can end calls it, and calls after the
// first do nothing.
void cSrtSender::firstTryDone() {
  {
    std::scoped_lock lock(m_mutex);
    if (m_bFirstTryDone) return;
    m_bFirstTryDone = true;
  }
  m_firstTry.notify_all();
}

// The thread has to be joined before closeAll, as it still uses the sockets. After a Close both
// steps find nothing left to do.
cSrtSender::~cSrtSender() {
  m_worker.request_stop();
  if (m_worker.joinable()) m_worker.join();
  closeAll();
}

// Makes an unconnected socket with the target's options set; the caller owns it. An option libsrt
// refuses throws, and the guard closes the half-made socket. Options the target leaves out keep
// libsrt's defaults.
int cSrtSender::newSocket() const {
  const int nSocket = srt_create_socket();
  if (nSocket == SRT_INVALID_SOCK) throw std::runtime_error("cannot send to " + m_sDescription + ": " + lastError());
  cSocket socket(nSocket);
  const auto set = [&](SRT_SOCKOPT eOption, const void* pValue, int nSize, const char* sWhat) {
    if (srt_setsockflag(nSocket, eOption, pValue, nSize) == SRT_ERROR)
      throw std::runtime_error("cannot send to " + m_sDescription + ": " + sWhat + ": " + lastError());
  };
  // Set first, because the transmission type resets other options, the latency among them, to its
  // own defaults.
  const SRT_TRANSTYPE eLive = SRTT_LIVE;
  set(SRTO_TRANSTYPE, &eLive, sizeof eLive, "live mode");
  // Sends never wait for the far end; connecting and accepting wait on the connection thread's epoll.
  const bool bNo = false;
  set(SRTO_SNDSYN, &bNo, sizeof bNo, "non-blocking sends");
  set(SRTO_RCVSYN, &bNo, sizeof bNo, "non-blocking connects");
  const int nTimeout = knConnectTimeoutMs;
  set(SRTO_CONNTIMEO, &nTimeout, sizeof nTimeout, "connect timeout");
  if (m_target.nLatencyMs) set(SRTO_LATENCY, &*m_target.nLatencyMs, sizeof(int32_t), "latency");
  if (m_sPassphrase) set(SRTO_PASSPHRASE, m_sPassphrase->data(), static_cast<int>(m_sPassphrase->size()), "passphrase");
  if (m_target.nKeyLength) set(SRTO_PBKEYLEN, &*m_target.nKeyLength, sizeof(int32_t), "pbkeylen");
  if (m_target.sStreamId)
    set(SRTO_STREAMID, m_target.sStreamId->data(), static_cast<int>(m_target.sStreamId->size()), "streamid");
  if (m_target.nTtl) set(SRTO_IPTTL, &*m_target.nTtl, sizeof(int32_t), "ttl");
  if (m_target.nTos) set(SRTO_IPTOS, &*m_target.nTos, sizeof(int32_t), "tos");
  if (m_target.eMode == eMode::eRendezvous) {
    const bool bYes = true;
    set(SRTO_RENDEZVOUS, &bYes, sizeof bYes, "rendezvous");
  }
  return socket.Release();
}

// Body of the connection thread. Exceptions end here, since one leaving a thread would end the
// process.
void cSrtSender::run(std::stop_token stopToken) {
  try {
    cEpoll epoll;
    if (m_target.eMode == eMode::eListener)
      runListener(stopToken, epoll.Id());
    else
      runCaller(stopToken, epoll.Id());
  } catch (const std::exception& error) {
    // Nothing is sent any more; every send from now on is counted as lost, and this says why.
    m_tally.Tell("streamer: " + m_sDescription + ": " + error.what());
  }
  // Also reached after an exception, so the constructor does not sit out its whole wait.
  firstTryDone();
}

// Takes in callers and drops those that are gone, looking at the stop token at least about every
// 100 ms.
void cSrtSender::runListener(std::stop_token stopToken, int nEpoll) {
  const int nListenEvents = SRT_EPOLL_IN | SRT_EPOLL_ERR;
  if (srt_epoll_add_usock(nEpoll, m_nListener, &nListenEvents) == SRT_ERROR)
    throw std::runtime_error("cannot watch the listener: " + lastError());
  SRT_EPOLL_EVENT aEvents[16];
  while (!stopToken.stop_requested()) {
    const int nEvents = srt_epoll_uwait(nEpoll, aEvents, 16, knPollMs);
    for (int i = 0; i < nEvents; ++i) {
      if (aEvents[i].fd != m_nListener) continue;  // a caller's error: its state tells below
      // One event can stand for several waiting callers, so it accepts until none is left. The
      // listener does not block, so the last accept fails at once.
      for (;;) {
        sockaddr_storage peer{};
        int nLength = sizeof peer;
        const int nCaller = srt_accept(m_nListener, reinterpret_cast<sockaddr*>(&peer), &nLength);
        if (nCaller == SRT_INVALID_SOCK) break;
        const bool bNo = false;
        srt_setsockflag(nCaller, SRTO_SNDSYN, &bNo, sizeof bNo);
        // Watched for errors only, to wake the wait early when a caller breaks off.
        const int nCallerEvents = SRT_EPOLL_ERR;
        srt_epoll_add_usock(nEpoll, nCaller, &nCallerEvents);
        size_t nNow = 0;
        {
          std::scoped_lock lock(m_mutex);
          m_aConnections.push_back({nCaller, peerText(peer)});
          ++m_closed.nConnections;
          nNow = m_aConnections.size();
        }
        m_tally.Tell("streamer: " + m_sDescription + ": caller " + peerText(peer) + " connected (" + std::to_string(nNow) +
                     " connected)");
      }
    }
    // Callers gone: a broken or closed connection leaves the list, the listener listens on.
    std::vector<std::string> asLeft;
    {
      std::scoped_lock lock(m_mutex);
      // Runs backwards, because dropLocked erases the entry and would shift those still to be
      // looked at.
      for (size_t n = m_aConnections.size(); n-- > 0;) {
        const SRT_SOCKSTATUS eState = srt_getsockstate(m_aConnections[n].nSocket);
        if (eState == SRTS_CONNECTED) continue;
        asLeft.push_back(m_aConnections[n].sPeer);
        srt_epoll_remove_usock(nEpoll, m_aConnections[n].nSocket);
        dropLocked(n);
      }
      // Added after all drops, so the number is the final one: if two of three callers leave
      // together, both lines say 1 connected.
      if (!asLeft.empty())
        for (std::string& sPeer : asLeft) sPeer += " left (" + std::to_string(m_aConnections.size()) + " connected)";
    }
    for (const std::string& sLeft : asLeft) m_tally.Tell("streamer: " + m_sDescription + ": caller " + sLeft);
  }
}

// Holds one connection at a time: connect, watch until it breaks, connect again. A failed try is
// followed by a wait, a lost connection by a new try at once.
void cSrtSender::runCaller(std::stop_token stopToken, int nEpoll) {
  std::string sLastTold;  // one line per change, not per try
  const auto tell = [&](const std::string& sLine) {
    if (sLine == sLastTold) return;
    sLastTold = sLine;
    m_tally.Tell("streamer: " + m_sDescription + ": " + sLine);
  };
  SRT_EPOLL_EVENT aEvents[4];
  while (!stopToken.stop_requested()) {
    // Each try takes a fresh socket; leaving the loop body by continue or break closes one that
    // did not get connected.
    cSocket socket(newSocket());
    if (!m_local.empty() && srt_bind(socket.Get(), asAddress(m_local), lengthOf(m_local)) == SRT_ERROR) {
      tell("cannot bind: " + lastError() + "; trying again");
      firstTryDone();
      if (!waitBetweenTries(stopToken)) return;
      continue;
    }
    const int nConnectEvents = SRT_EPOLL_OUT | SRT_EPOLL_ERR;
    srt_epoll_add_usock(nEpoll, socket.Get(), &nConnectEvents);
    // The connect does not block, so success here means only that it has begun; the loop below
    // follows the state until it is settled.
    bool bConnected = srt_connect(socket.Get(), asAddress(m_remote), lengthOf(m_remote)) != SRT_ERROR;
    while (bConnected && !stopToken.stop_requested()) {
      srt_epoll_uwait(nEpoll, aEvents, 4, knPollMs);
      const SRT_SOCKSTATUS eState = srt_getsockstate(socket.Get());
      if (eState == SRTS_CONNECTED) break;
      if (eState != SRTS_CONNECTING && eState != SRTS_OPENED) bConnected = false;
    }
    if (stopToken.stop_requested()) break;
    if (!bConnected) {
      // Read while the socket is still open, as the reason belongs to it.
      const int nReason = srt_getrejectreason(socket.Get());
      srt_epoll_remove_usock(nEpoll, socket.Get());
      // The far end answered and refused: a wrong or missing passphrase, a stream ID it does not take.
      const bool bRejected = nReason != SRT_REJ_UNKNOWN && nReason != SRT_REJ_TIMEOUT && nReason != SRT_REJ_CLOSE &&
                             nReason != SRT_REJ_SYSTEM && nReason != SRT_REJ_RESOURCE;
      if (bRejected) {
        std::scoped_lock lock(m_mutex);
        ++m_closed.nRejected;
      }
      tell(std::string(bRejected ? "the far end refused the connection: " : "cannot connect: ") +
           srt_rejectreason_str(nReason) + "; trying again every " + std::to_string(kRetryAfter.count()) + " s");
      firstTryDone();
      if (!waitBetweenTries(stopToken)) return;
      continue;
    }
    // A connected socket is nearly always writable, so still watching for SRT_EPOLL_OUT would make
    // the wait below return at once and spin.
    const int nWatchEvents = SRT_EPOLL_ERR;
    srt_epoll_update_usock(nEpoll, socket.Get(), &nWatchEvents);
    // From here m_aConnections owns the socket, and dropLocked is what closes it.
    const int nSocket = socket.Release();
    {
      std::scoped_lock lock(m_mutex);
      m_aConnections.push_back({nSocket, hostPortText({m_target.sHost, m_target.nPort})});
      ++m_closed.nConnections;
    }
    firstTryDone();
    tell("connected");
    while (!stopToken.stop_requested() && srt_getsockstate(nSocket) == SRTS_CONNECTED)
      srt_epoll_uwait(nEpoll, aEvents, 4, knPollMs);
    // The connection stays in the list on a stop, for closeAll to count and close.
    if (stopToken.stop_requested()) break;
    srt_epoll_remove_usock(nEpoll, nSocket);
    {
      std::scoped_lock lock(m_mutex);
      const auto it = std::find_if(m_aConnections.begin(), m_aConnections.end(), [&](const auto& c) { return c.nSocket == nSocket; });
      if (it != m_aConnections.end()) dropLocked(static_cast<size_t>(it - m_aConnections.begin()));
    }
    tell("lost the far end; connecting again");
  }
}

// True when the full pause has passed, false when a stop was asked for, which also cuts the pause
// short. The predicate is constantly false, so nothing else ends the wait.
bool cSrtSender::waitBetweenTries(std::stop_token stopToken) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  return !cv.wait_for(lock, stopToken, kRetryAfter, [] { return false; }) && !stopToken.stop_requested();
}

// Needs m_mutex held and a valid index; entries behind it move down by one.
void cSrtSender::dropLocked(size_t nIndex) {
  const int nSocket = m_aConnections[nIndex].nSocket;
  // Its round-trip time stays the last one known while no connection is up.
  m_closed.dRttMs = 0;
  // Read before the close, after which libsrt no longer has the figures. Adding them to m_closed
  // keeps the totals from falling when a connection goes.
  addStats(nSocket, m_closed, true);
  srt_close(nSocket);
  m_aConnections.erase(m_aConnections.begin() + static_cast<std::ptrdiff_t>(nIndex));
}

// To be called once the connection thread is joined. A second call finds an empty list and no
// listener.
void cSrtSender::closeAll() {
  std::scoped_lock lock(m_mutex);
  while (!m_aConnections.empty()) dropLocked(m_aConnections.size() - 1);
  if (m_nListener >= 0) srt_close(std::exchange(m_nListener, -1));
  // From now on a listener's datagrams count as lost too.
  m_bClosed = true;
}

void cSrtSender::Append(std::span<const uint8_t> aPackets, tUtcTime) { m_queue.Add(0, aPackets); }

// Offers each queued datagram to every connection and empties the queue whatever the outcome;
// nothing is kept for another try.
void cSrtSender::Flush() {
  if (m_queue.Count() == 0) return;
  size_t nNotConnected = 0;
  {
    // Held over all sends so the connection thread cannot close a socket in use; as sends do not
    // block, it is not held for long.
    std::scoped_lock lock(m_mutex);
    for (size_t n = 0; n < m_queue.Count(); ++n) {
      const std::span<const uint8_t> aDatagram = m_queue[n];
      if (m_aConnections.empty()) {
        // A listener nobody pulls from loses nothing; a caller not connected does.
        if (m_target.eMode != eMode::eListener || m_bClosed) ++nNotConnected;
        continue;
      }
      bool bTaken = false;
      for (const cConnection& connection : m_aConnections) {
        if (srt_sendmsg2(connection.nSocket, reinterpret_cast<const char*>(aDatagram.data()), static_cast<int>(aDatagram.size()),
                         nullptr) == SRT_ERROR)
          m_tally.Count(lastError());
        else
          bTaken = true;
      }
      // Counted once however many took it: with three callers of which one fails, that is one
      // datagram sent and one send error.
      if (bTaken) {
        m_lastSend = std::chrono::steady_clock::now();
        ++m_nDatagrams;
        m_nBytes += aDatagram.size();
      }
    }
  }
  if (nNotConnected) m_tally.Count("not connected", nNotConnected);
  m_queue.Clear();
}

void cSrtSender::Close() {
  Flush();
  // A receiver hands a message on only a latency after it left, and drops what it holds when
  // the connection closes: first every message acknowledged, then the far end's latency over.
  int nLatencyMs = 0;
  // Stays at the clock's epoch if nothing was ever sent, so the sleep further down returns at
  // once.
  std::chrono::steady_clock::time_point lastSend;
  {
    std::scoped_lock lock(m_mutex);
    lastSend = m_lastSend;
    // The largest latency among the connections decides, so the slowest receiver is served too.
    for (const cConnection& connection : m_aConnections) {
      int nPeerLatency = 0;
      int nSize = sizeof nPeerLatency;
      if (srt_getsockflag(connection.nSocket, SRTO_PEERLATENCY, &nPeerLatency, &nSize) == 0) nLatencyMs = std::max(nLatencyMs, nPeerLatency);
    }
  }
  // With a latency of 120 ms the drain may take 120 + 1000 = 1120 ms, so a far end that stops
  // acknowledging cannot hold up the close for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nLatencyMs) + kDrainMore;
  while (std::chrono::steady_clock::now() < deadline) {
    size_t nHeld = 0;
    {
      // Locked anew on each round, so the connection thread can drop a broken connection meanwhile
      // and its blocks no longer count.
      std::scoped_lock lock(m_mutex);
      for (const cConnection& connection : m_aConnections) {
        size_t nBlocks = 0, nBytes = 0;
        if (srt_getsndbuffer(connection.nSocket, &nBlocks, &nBytes) == 0) nHeld += nBlocks;
      }
    }
    if (nHeld == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  // At 120 ms this waits until 220 ms after the last send, and not at all if that has passed.
  if (nLatencyMs > 0) std::this_thread::sleep_until(std::min(deadline, lastSend + std::chrono::milliseconds(nLatencyMs) + kDeliveryMore));
  m_worker.request_stop();
  if (m_worker.joinable()) m_worker.join();
  closeAll();
}

cSrtCounters cSrtSender::Stats() const {
  std::scoped_lock lock(m_mutex);
  cSrtCounters counters = m_closed;
  counters.nConnected = static_cast<uint32_t>(m_aConnections.size());
  // The time kept from a closed connection would otherwise win over a lower one of a live
  // connection.
  if (!m_aConnections.empty()) counters.dRttMs = 0;
  for (const cConnection& connection : m_aConnections) addStats(connection.nSocket, counters, true);
  return counters;
}

// The lock ends before Stats, which takes m_mutex itself. Datagrams, bytes and errors are added to
// what the counters hold, while the srt part is replaced.
void cSrtSender::AddCounters(cOutputCounters& counters) const {
  {
    std::scoped_lock lock(m_mutex);
    counters.nDatagrams += m_nDatagrams;
    counters.nBytes += m_nBytes;
  }
  m_tally.AddTo(counters.nSendErrors, counters.aSendErrorKinds);
  counters.srt = Stats();
}

}  // namespace Brenlow::Streamer::Tool
