/*
 * Feeds one request from memory to the HTTP library and sends the answer over the connection's
 * socket. Reading moves m_nRead through bytes already held; writing tries the socket at once and
 * polls when it is full. The first failed write sets m_bWriteFailed for good, so later writes fail
 * too and nothing follows a gap in the answer.
 */
#include "tools/streamer/serve/cBufferedStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Brenlow::Streamer::Tool::Serve {

namespace {

bool waitWritable(int nSocket, std::chrono::milliseconds timeout) {
  pollfd poller{nSocket, POLLOUT, 0};
  int nReady = 0;
  do {
    nReady = ::poll(&poller, 1, static_cast<int>(timeout.count()));
  } while (nReady < 0 && errno == EINTR);
  // Zero from poll means the timeout ran out. A socket in error or hung up is also reported as
  // ready, so those flags count as not writable.
  return nReady > 0 && (poller.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void addressOf(const sockaddr_storage& address, std::string& sIp, int& nPort) {
  char acText[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    // Copied into the right type, since reading through a cast pointer would break the aliasing
    // rules.
    std::memcpy(&v6, &address, sizeof v6);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, acText, sizeof acText);
    nPort = ntohs(v6.sin6_port);
  } else {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    ::inet_ntop(AF_INET, &v4.sin_addr, acText, sizeof acText);
    nPort = ntohs(v4.sin_port);
  }
  sIp = acText;
}

}  // namespace

bool cBufferedStream::is_writable() const { return waitWritable(m_nSocket, m_writeTimeout); }

ssize_t cBufferedStream::read(char* pBuffer, size_t nSize) {
  // The request ends here as a connection would: a POST without a length has no body.
  if (m_nRead >= m_sRequest.size()) return 0;
  const size_t nCopied = std::min(nSize, m_sRequest.size() - m_nRead);
  std::memcpy(pBuffer, m_sRequest.data() + m_nRead, nCopied);
  m_nRead += nCopied;
  return static_cast<ssize_t>(nCopied);
}

ssize_t cBufferedStream::write(const char* pData, size_t nSize) {
  if (m_bWriteFailed) return -1;
  for (;;) {
    // MSG_DONTWAIT leaves the waiting to waitWritable, and MSG_NOSIGNAL makes a closed peer an
    // error here and not a SIGPIPE. Fewer bytes than asked may go, say 400 of 1000; the caller has
    // to send the rest.
    const ssize_t nSent = ::send(m_nSocket, pData, nSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent >= 0) return nSent;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitWritable(m_nSocket, m_writeTimeout)) {
      m_bWriteFailed = true;
      return -1;
    }
  }
}

void cBufferedStream::get_remote_ip_and_port(std::string& sIp, int& nPort) const {
  sockaddr_storage address{};
  socklen_t nLength = sizeof address;
  // On failure both arguments stay as the caller set them.
  if (::getpeername(m_nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) addressOf(address, sIp, nPort);
}

void cBufferedStream::get_local_ip_and_port(std::string& sIp, int& nPort) const {
  sockaddr_storage address{};
  socklen_t nLength = sizeof address;
  if (::getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) addressOf(address, sIp, nPort);
}

}  // namespace Brenlow::Streamer::Tool::Serve
