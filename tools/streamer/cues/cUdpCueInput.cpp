/*
 * Receives cues from a UDP socket, as plain datagrams or as the payload of RTP packets. The
 * constructor does all the setup: it parses the numeric address, binds and, for a multicast
 * address, joins the group, throwing when a required step fails. Receive then takes datagrams from
 * the non-blocking socket and, when there are none, sleeps until the socket or the wake event is
 * ready.
 */
#include "tools/streamer/cues/cUdpCueInput.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/streamer/cues/cRtpHeader.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

std::runtime_error openError(const std::string& sUrl, const std::string& sWhy) {
  return std::runtime_error("cannot open cues \"" + sUrl + "\": " + sWhy);
}

// Reads errno, so it must be called before another system call can overwrite it.
std::string systemError(const char* sWhat) { return std::string(sWhat) + ": " + std::strerror(errno); }

bool isMulticast(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
  if (address.ss_family == AF_INET6) return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  return false;
}

// A numeric address (never a name lookup for a group or a source), or for an empty host the
// IPv4 wildcard.
bool numericAddress(const std::string& sHost, uint16_t nPort, sockaddr_storage& address, socklen_t& nLength) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* pFound = nullptr;
  const std::string sPort = std::to_string(nPort);
  if (::getaddrinfo(sHost.empty() ? "0.0.0.0" : sHost.c_str(), sPort.c_str(), &hints, &pFound) != 0 || !pFound) return false;
  std::memcpy(&address, pFound->ai_addr, pFound->ai_addrlen);
  nLength = pFound->ai_addrlen;
  ::freeaddrinfo(pFound);
  return true;
}

// The index of an interface given by name or by one of its addresses; 0 when none has it.
unsigned interfaceIndex(const std::string& sInterface) {
  // The name is tried first; only text that names no interface is read as an address.
  if (const unsigned n = ::if_nametoindex(sInterface.c_str()); n != 0) return n;
  sockaddr_storage wanted{};
  socklen_t nLength = 0;
  if (!numericAddress(sInterface, 0, wanted, nLength)) return 0;
  ifaddrs* pAll = nullptr;
  if (::getifaddrs(&pAll) != 0) return 0;
  unsigned nIndex = 0;
  for (const ifaddrs* p = pAll; p && nIndex == 0; p = p->ifa_next) {
    // An entry may have no address at all, and the casts below hold only when both addresses are
    // of the same family.
    if (!p->ifa_addr || p->ifa_addr->sa_family != wanted.ss_family) continue;
    const bool bSame = wanted.ss_family == AF_INET
                           ? reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr ==
                                 reinterpret_cast<const sockaddr_in&>(wanted).sin_addr.s_addr
                           : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr,
                                         &reinterpret_cast<const sockaddr_in6&>(wanted).sin6_addr, sizeof(in6_addr)) == 0;
    // The loop ends at the first index found; if the name no longer resolves, the index stays 0
    // and the search goes on.
    if (bSame) nIndex = ::if_nametoindex(p->ifa_name);
  }
  ::freeifaddrs(pAll);
  return nIndex;
}

}  // namespace

cUdpCueInput::cUdpCueInput(const cCueSourceUrl& url, tCueLog log)
    : m_sUrl(url.sText), m_bRtp(url.eType == cCueSourceUrl::eKind::eRtp), m_log(std::move(log)) {
  sockaddr_storage address{};
  socklen_t nLength = 0;
  if (!numericAddress(url.sHost, url.nPort, address, nLength))
    throw openError(m_sUrl, "\"" + url.sHost + "\" is not a numeric IPv4 or IPv6 address");
  const bool bMulticast = isMulticast(address);
  // Refused rather than ignored, since neither option has any effect without a group to join.
  if ((url.sInterface || url.sSource) && !bMulticast)
    throw openError(m_sUrl, "iface= and source= are for a multicast group, and " + url.sHost + " is none");
  m_socket = cUniqueFd(::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!m_socket.IsOpen()) throw openError(m_sUrl, systemError("socket"));
  // Must be set before bind to have effect. A unicast socket goes without it, so binding a port
  // that is already taken fails instead of sharing it.
  const int nOn = 1;
  // Several channels may follow one programme: each joins the group on the same port.
  if (bMulticast) ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
  // Linux silently caps the size at the system's limit, so success here does not mean the full
  // size was granted.
  const int nBuffer = url.nBufferBytes.value_or(smk_nDefaultBufferBytes);
  if (::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer) != 0)
    throw openError(m_sUrl, systemError("SO_RCVBUF"));
  // For multicast this binds to the group's own address, which keeps out datagrams sent to other
  // addresses on the same port.
  if (::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), nLength) != 0)
    throw openError(m_sUrl, systemError(("bind to port " + std::to_string(url.nPort)).c_str()));
  // With port 0 the system chooses the port, so the real one is read back from the socket.
  sockaddr_storage bound{};
  socklen_t nBound = sizeof bound;
  if (::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&bound), &nBound) == 0)
    m_nLocalPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                                                    : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  if (bMulticast) join(url, &address, address.ss_family);
}

// Joins through the MCAST_ requests, which serve IPv4 and IPv6 alike and differ only in the option
// level. pGroup must point to a whole sockaddr_storage, as it is cast back to one and copied in
// full.
void cUdpCueInput::join(const cCueSourceUrl& url, const void* pGroup, int nFamily) {
  const int nLevel = nFamily == AF_INET ? IPPROTO_IP : IPPROTO_IPV6;
  // Index 0 leaves the choice of interface to the system, which is why a named interface that
  // yields 0 has to be an error.
  unsigned nInterface = 0;
  if (url.sInterface) {
    nInterface = interfaceIndex(*url.sInterface);
    if (nInterface == 0) throw openError(m_sUrl, "iface=" + *url.sInterface + " names no interface of this host");
  }
  // Only this group's datagrams, not those of every group the host has joined on this port.
  const int nOff = 0;
  if (nFamily == AF_INET) ::setsockopt(m_socket.get(), IPPROTO_IP, IP_MULTICAST_ALL, &nOff, sizeof nOff);
#ifdef IPV6_MULTICAST_ALL
  if (nFamily == AF_INET6) ::setsockopt(m_socket.get(), IPPROTO_IPV6, IPV6_MULTICAST_ALL, &nOff, sizeof nOff);
#endif
  const auto& group = *static_cast<const sockaddr_storage*>(pGroup);
  // A source-specific join: the kernel then delivers the group's datagrams from this one sender
  // only.
  if (url.sSource) {
    sockaddr_storage source{};
    socklen_t nLength = 0;
    if (!numericAddress(*url.sSource, 0, source, nLength) || source.ss_family != group.ss_family)
      throw openError(m_sUrl, "source=" + *url.sSource + " is not a numeric address of the group's family");
    group_source_req request{};
    request.gsr_interface = nInterface;
    std::memcpy(&request.gsr_group, &group, sizeof group);
    std::memcpy(&request.gsr_source, &source, sizeof source);
    if (::setsockopt(m_socket.get(), nLevel, MCAST_JOIN_SOURCE_GROUP, &request, sizeof request) != 0)
      throw openError(m_sUrl, systemError(("joining " + url.sHost + " from " + *url.sSource).c_str()));
    return;
  }
  group_req request{};
  request.gr_interface = nInterface;
  std::memcpy(&request.gr_group, &group, sizeof group);
  if (::setsockopt(m_socket.get(), nLevel, MCAST_JOIN_GROUP, &request, sizeof request) != 0)
    throw openError(m_sUrl, systemError(("joining " + url.sHost).c_str()));
}

// Returns a datagram or its RTP payload. nullopt does not always mean a wake: it also follows a
// datagram that is not RTP and a failed poll.
std::optional<std::span<const uint8_t>> cUdpCueInput::Receive(std::span<uint8_t> aBuffer) {
  for (;;) {
    // Tried before poll, so queued datagrams are handed out first and a wake is noticed once the
    // queue is empty. A datagram longer than the buffer is cut to fit.
    const ssize_t nRead = ::recv(m_socket.get(), aBuffer.data(), aBuffer.size(), MSG_DONTWAIT);
    // Zero is a valid result: an empty datagram gives an empty span, not nullopt, when RTP is off.
    if (nRead >= 0) {
      m_nLastError = 0;
      const std::span<const uint8_t> aDatagram = aBuffer.first(static_cast<size_t>(nRead));
      if (!m_bRtp) return aDatagram;
      if (const std::optional<cRtpHeader> header = cRtpHeader::Read(aDatagram)) return header->get_Payload();
      if (!m_bWarnedBadRtp && m_log)
        m_log(IStreamerLogger::eStreamerLogLevel_WARNING, "a datagram on " + m_sUrl + " is not RTP: dropped (told once)");
      m_bWarnedBadRtp = true;
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno != m_nLastError && m_log)
        m_log(IStreamerLogger::eStreamerLogLevel_WARNING, systemError(("receiving on " + m_sUrl).c_str()));
      m_nLastError = errno;
    }
    // There is no timeout, so without traffic only Wake ends this wait.
    pollfd aFds[2] = {{m_socket.get(), POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
    // After an interrupted poll both revents are still 0 from the initialiser, so the loop simply
    // tries recv again.
    if (::poll(aFds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
    if (aFds[1].revents != 0) {
      m_wake.Clear();
      return std::nullopt;
    }
  }
}

}  // namespace Brenlow::Streamer::Tool::Cues
