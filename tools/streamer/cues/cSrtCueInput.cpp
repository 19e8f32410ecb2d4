/*
 * Receives SRT messages as a caller or a listener and hands them out one per Receive. The
 * constructor checks the passphrase, resolves the address and, for a listener, binds and listens;
 * a caller connects only inside Receive, which also accepts, reconnects and reads. One epoll
 * watches the SRT sockets and the wake event, so Wake can end a wait for the network. closeData
 * drops a lost connection or failed attempt and sets m_nextAttempt, before which a caller does not
 * try again.
 */
#include "tools/streamer/cues/cSrtCueInput.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <srt/srt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Brenlow::Streamer::Tool::Cues {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

constexpr auto knRetryAfter = std::chrono::seconds(1);
constexpr int64_t knWaitMs = 1000;  // a connect in progress is looked at this often

std::runtime_error openError(const std::string& sUrl, const std::string& sWhy) {
  return std::runtime_error("cannot open cues \"" + sUrl + "\": " + sWhy);
}

std::string srtError() { return srt_getlasterror_str(); }

// A passphrase file takes precedence: when it cannot be read, opening fails rather than falling
// back to the environment. An empty result means no passphrase is set on the sockets.
std::string readPassphrase(const cCueSourceUrl& url) {
  if (url.sPassphraseFile) {
    std::ifstream file(*url.sPassphraseFile);
    std::string sLine;
    if (!file || !std::getline(file, sLine))
      throw openError(url.sText, "cannot read a passphrase from passphrase_file=" + *url.sPassphraseFile);
    // getline strips only the line feed, so a file with CRLF line ends would otherwise add a
    // carriage return to the passphrase.
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    return sLine;
  }
  const char* sEnvironment = std::getenv("STREAMER_SRT_PASSPHRASE");
  return sEnvironment ? std::string(sEnvironment) : std::string();
}

}  // namespace

cSrtCueInput::cLibrary::cLibrary() {
  // Only a negative result is a failure: srt_startup gives 1 when the library is already running.
  if (srt_startup() < 0) throw std::runtime_error("cannot start libsrt: " + srtError());
}

cSrtCueInput::cLibrary::~cLibrary() { srt_cleanup(); }

cSrtCueInput::cSrtCueInput(const cCueSourceUrl& url, tCueLog log) : m_url(url), m_log(std::move(log)) {
  m_sPassphrase = readPassphrase(url);
  // Checked here because a caller creates its socket only in Receive, where a refused option is
  // just a warning and another try a second later.
  if (!m_sPassphrase.empty() && (m_sPassphrase.size() < 10 || m_sPassphrase.size() > 79))
    throw openError(url.sText, "the SRT passphrase must have 10 to 79 characters");
  if (m_url.nKeyLength && m_sPassphrase.empty())
    throw openError(url.sText, "pbkeylen= needs a passphrase (passphrase_file= or STREAMER_SRT_PASSPHRASE)");

  const bool bListener = url.eMode == cCueSourceUrl::eSrtMode::eListener;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // A listener's host must be a numeric local address; a caller's may be a name, looked up once
  // here and reused for every later attempt.
  hints.ai_flags = AI_NUMERICSERV | (bListener ? AI_PASSIVE | AI_NUMERICHOST : 0);
  addrinfo* pFound = nullptr;
  const std::string sPort = std::to_string(url.nPort);
  const char* sHost = url.sHost.empty() ? "0.0.0.0" : url.sHost.c_str();
  if (const int nError = ::getaddrinfo(sHost, sPort.c_str(), &hints, &pFound); nError != 0 || !pFound)
    throw openError(url.sText, "cannot resolve \"" + url.sHost + "\": " + ::gai_strerror(nError));
  // Only the first address found is kept, copied out because the list is freed below.
  std::memcpy(&m_address, pFound->ai_addr, pFound->ai_addrlen);
  m_nAddressLength = static_cast<int>(pFound->ai_addrlen);
  ::freeaddrinfo(pFound);

  m_nEpoll = srt_epoll_create();
  if (m_nEpoll < 0) throw openError(url.sText, "srt_epoll_create: " + srtError());
  srt_epoll_set(m_nEpoll, SRT_EPOLL_ENABLE_EMPTY);
  const int nIn = SRT_EPOLL_IN;
  srt_epoll_add_ssock(m_nEpoll, m_wake.Fd(), &nIn);
  // A caller is done here: m_nextAttempt still holds its zero value, so the first Receive connects
  // without a delay.
  if (!bListener) return;
  // The destructor does not run when a constructor throws, so the socket and the epoll are
  // released by hand. m_library is destroyed after the catch block, so libsrt is still up for
  // these calls.
  try {
    m_nListener = newSocket();
    if (srt_bind(m_nListener, reinterpret_cast<const sockaddr*>(&m_address), m_nAddressLength) != 0)
      throw openError(url.sText, "bind to port " + sPort + ": " + srtError());
    if (srt_listen(m_nListener, 4) != 0) throw openError(url.sText, "listen: " + srtError());
    // With port 0 the system picks the port, so the bound address is read back to learn it.
    sockaddr_storage bound{};
    int nBound = sizeof bound;
    if (srt_getsockname(m_nListener, reinterpret_cast<sockaddr*>(&bound), &nBound) == 0)
      m_nLocalPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                                                      : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    srt_epoll_add_usock(m_nEpoll, m_nListener, &nIn);
  } catch (...) {
    if (m_nListener >= 0) srt_close(m_nListener);
    srt_epoll_release(m_nEpoll);
    throw;
  }
}

// This body runs before the members are destroyed, so the sockets and the epoll are gone before
// m_library calls srt_cleanup.
cSrtCueInput::~cSrtCueInput() {
  if (m_nData >= 0) srt_close(m_nData);
  if (m_nListener >= 0) srt_close(m_nListener);
  srt_epoll_release(m_nEpoll);
}

void cSrtCueInput::log(eLevel eLevel, const std::string& sLine) const {
  if (m_log) m_log(eLevel, sLine);
}

// Makes a non-blocking live socket with its options set, since they must be in place before bind
// or connect. On failure it closes the socket and throws: the constructor passes that on,
// startConnect turns it into a warning.
int cSrtCueInput::newSocket() {
  const SRTSOCKET nSocket = srt_create_socket();
  if (nSocket == SRT_INVALID_SOCK) throw openError(m_url.sText, "srt_create_socket: " + srtError());
  // The transmission type comes first because setting it resets other options, the latency among
  // them, to that mode's defaults.
  const int nLive = SRTT_LIVE;
  const int nNo = 0;
  bool bOk = srt_setsockflag(nSocket, SRTO_TRANSTYPE, &nLive, sizeof nLive) == 0 &&
             srt_setsockflag(nSocket, SRTO_RCVSYN, &nNo, sizeof nNo) == 0 &&
             srt_setsockflag(nSocket, SRTO_SNDSYN, &nNo, sizeof nNo) == 0;
  // Each step runs only if those before it succeeded, so the error read below belongs to the
  // option that failed.
  if (bOk && m_url.nLatencyMs) bOk = srt_setsockflag(nSocket, SRTO_LATENCY, &*m_url.nLatencyMs, sizeof(int32_t)) == 0;
  if (bOk && !m_sPassphrase.empty())
    bOk = srt_setsockflag(nSocket, SRTO_PASSPHRASE, m_sPassphrase.data(), static_cast<int>(m_sPassphrase.size())) == 0;
  if (bOk && m_url.nKeyLength) bOk = srt_setsockflag(nSocket, SRTO_PBKEYLEN, &*m_url.nKeyLength, sizeof(int32_t)) == 0;
  if (bOk && m_url.sStreamId)
    bOk = srt_setsockflag(nSocket, SRTO_STREAMID, m_url.sStreamId->data(), static_cast<int>(m_url.sStreamId->size())) == 0;
  if (!bOk) {
    // The text is taken before srt_close, which may replace the library's last error.
    const std::string sError = srtError();
    srt_close(nSocket);
    throw openError(m_url.sText, "an SRT option is refused: " + sError);
  }
  return nSocket;
}

// Begins a connect and returns without waiting for it; Receive later sees from the socket's state
// whether it succeeded.
void cSrtCueInput::startConnect() {
  try {
    m_nData = newSocket();
  } catch (const std::exception& e) {
    log(eLevel::eStreamerLogLevel_WARNING, e.what());
    m_nextAttempt = std::chrono::steady_clock::now() + knRetryAfter;
    return;
  }
  if (srt_connect(m_nData, reinterpret_cast<const sockaddr*>(&m_address), m_nAddressLength) == SRT_ERROR) {
    closeData("cannot call " + m_url.sText + ": " + srtError());
    return;
  }
  // Writability reports that the connect has finished; Receive stops watching for it once
  // connected.
  const int nEvents = SRT_EPOLL_IN | SRT_EPOLL_OUT | SRT_EPOLL_ERR;
  srt_epoll_add_usock(m_nEpoll, m_nData, &nEvents);
  m_bConnecting = true;
}

void cSrtCueInput::closeData(const std::string& sWhy) {
  if (m_nData >= 0) {
    srt_epoll_remove_usock(m_nEpoll, m_nData);
    srt_close(m_nData);
  }
  m_nData = -1;
  // Read before it is cleared: it tells a failed attempt, warned of once, from the loss of a
  // working connection, which is logged each time.
  const bool bWasConnecting = m_bConnecting;
  m_bConnecting = false;
  m_nextAttempt = std::chrono::steady_clock::now() + knRetryAfter;
  // A caller that cannot get through says so once, not every second, until it has got through.
  if (bWasConnecting) {
    if (m_bWarnedConnect) return;
    m_bWarnedConnect = true;
  }
  log(eLevel::eStreamerLogLevel_WARNING, sWhy);
}

// Returns one message, or nullopt when woken. Losses and failed connects are handled inside the
// loop, so the caller does not see them.
std::optional<std::span<const uint8_t>> cSrtCueInput::Receive(std::span<uint8_t> aBuffer) {
  for (;;) {
    // A caller between attempts has no SRT socket to wait on, so it sleeps on the wake event alone
    // until m_nextAttempt.
    if (m_nListener < 0 && m_nData < 0) {
      const auto untilAttempt = m_nextAttempt - std::chrono::steady_clock::now();
      if (untilAttempt > std::chrono::steady_clock::duration::zero()) {
        pollfd wake{m_wake.Fd(), POLLIN, 0};
        // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 and spinning.
        const auto nMs = std::chrono::ceil<std::chrono::milliseconds>(untilAttempt).count();
        if (::poll(&wake, 1, static_cast<int>(nMs)) > 0) {
          m_wake.Clear();
          return std::nullopt;
        }
        continue;
      }
      startConnect();
      continue;
    }
    SRTSOCKET aRead[2];
    SRTSOCKET aWrite[2];
    SYSSOCKET aSystem[1];
    int nRead = 2;
    int nWrite = 2;
    int nSystem = 1;
    const int nReady = srt_epoll_wait(m_nEpoll, aRead, &nRead, aWrite, &nWrite, knWaitMs, aSystem, &nSystem, nullptr, nullptr);
    if (nReady < 0) {
      // A timeout also comes back as a negative result. The counts still hold the array sizes, so
      // they are zeroed to keep unfilled entries from being read; the socket's state is then
      // checked below.
      nRead = nWrite = nSystem = 0;
      if (srt_getlasterror(nullptr) != SRT_ETIMEOUT) {
        // Not a timeout: wait a moment on the wake alone rather than spin.
        pollfd wake{m_wake.Fd(), POLLIN, 0};
        if (::poll(&wake, 1, 100) > 0) {
          m_wake.Clear();
          return std::nullopt;
        }
      }
    }
    // A wake goes before data: a message that has arrived stays in libsrt for the next Receive.
    if (nSystem > 0) {
      m_wake.Clear();
      return std::nullopt;
    }
    if (m_nListener >= 0 && std::find(aRead, aRead + nRead, m_nListener) != aRead + nRead) {
      sockaddr_storage peer{};
      int nPeer = sizeof peer;
      const SRTSOCKET nAccepted = srt_accept(m_nListener, reinterpret_cast<sockaddr*>(&peer), &nPeer);
      if (nAccepted != SRT_INVALID_SOCK) {
        char sPeer[NI_MAXHOST] = "?";
        char sPeerPort[NI_MAXSERV] = "?";
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), static_cast<socklen_t>(nPeer), sPeer, sizeof sPeer, sPeerPort,
                      sizeof sPeerPort, NI_NUMERICHOST | NI_NUMERICSERV);
        const bool bReplaces = m_nData >= 0;
        // The old connection is closed here rather than through closeData, so a replacement is not
        // logged as a loss.
        if (bReplaces) {
          srt_epoll_remove_usock(m_nEpoll, m_nData);
          srt_close(m_nData);
        }
        m_nData = nAccepted;
        const int nEvents = SRT_EPOLL_IN | SRT_EPOLL_ERR;
        srt_epoll_add_usock(m_nEpoll, m_nData, &nEvents);
        log(eLevel::eStreamerLogLevel_INFO, std::string("SRT caller ") + sPeer + ":" + sPeerPort + " connected to " +
                                                m_url.sText + (bReplaces ? ", in place of the one before" : ""));
      }
      continue;
    }
    if (m_nData < 0) continue;
    const SRT_SOCKSTATUS eState = srt_getsockstate(m_nData);
    if (eState == SRTS_BROKEN || eState == SRTS_CLOSED || eState == SRTS_NONEXIST) {
      // The reject reason is read while the socket still exists, as the argument is built before
      // closeData closes it.
      if (m_bConnecting)
        closeData("cannot call " + m_url.sText + ": " + srt_rejectreason_str(srt_getrejectreason(m_nData)));
      else
        closeData("the SRT connection of " + m_url.sText + " is lost");
      continue;
    }
    if (eState != SRTS_CONNECTED) continue;
    if (m_bConnecting) {
      m_bConnecting = false;
      m_bWarnedConnect = false;
      // A connected socket is nearly always writable, so still watching for that would make every
      // srt_epoll_wait return at once.
      const int nEvents = SRT_EPOLL_IN | SRT_EPOLL_ERR;
      srt_epoll_update_usock(m_nEpoll, m_nData, &nEvents);
      log(eLevel::eStreamerLogLevel_INFO, "connected to " + m_url.sText);
    }
    const int nBytes = srt_recvmsg(m_nData, reinterpret_cast<char*>(aBuffer.data()), static_cast<int>(aBuffer.size()));
    if (nBytes > 0) return std::span<const uint8_t>(aBuffer.first(static_cast<size_t>(nBytes)));
    // SRT_EASYNCRCV only means that no message is waiting, so the loop goes back to the epoll.
    if (nBytes == SRT_ERROR && srt_getlasterror(nullptr) != SRT_EASYNCRCV)
      closeData("the SRT connection of " + m_url.sText + " is lost: " + srtError());
  }
}

}  // namespace Brenlow::Streamer::Tool::Cues
