/*
 * Sends runs of packets as UDP datagrams, bare or behind an RTP header. The constructor resolves
 * the target and sets up the socket; Append then builds datagrams in reused buffers, and Flush
 * hands them to the kernel in batches and empties the queue whether or not they all left. ICMP
 * reports are read from the socket's error queue, when a send fails and once more in Close. The
 * queue and the RTP state have no lock and belong to one thread at a time, while the counters are
 * guarded by a mutex so that other threads can read them.
 */
#include "tools/streamer/output/cDatagramSender.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

namespace {

// The static RTP payload type for MPEG-2 transport streams. It is below 128, so writing it as the
// second header byte leaves the marker bit clear.
constexpr uint8_t knRtpPayloadTypeMp2t = 33;
constexpr size_t knBatch = 64;  // datagrams per sendmmsg
// Bounds the repeats for one datagram: if every send draws a new report, it is tried five times in
// all and then counted as lost, so Flush cannot loop forever.
constexpr int knRetriesAfterIcmp = 4;

bool isMulticast(const sockaddr_storage& address) {
  // IN_MULTICAST expects host byte order, while the socket address holds network order.
  if (address.ss_family == AF_INET)
    return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
  if (address.ss_family == AF_INET6) return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  return false;
}

// Writes big-endian, the byte order of RTP header fields: 0x12345678 becomes 12 34 56 78.
void put32(uint8_t* p, uint32_t n) {
  p[0] = static_cast<uint8_t>(n >> 24);
  p[1] = static_cast<uint8_t>(n >> 16);
  p[2] = static_cast<uint8_t>(n >> 8);
  p[3] = static_cast<uint8_t>(n);
}

// The errors that only tell of an ICMP message an earlier datagram drew.
bool mayBeIcmpReport(int nErrno) {
  // The error number alone does not prove a report, since the send itself may have failed this
  // way. Flush therefore repeats a send only if the error queue also held something.
  return nErrno == ECONNREFUSED || nErrno == EHOSTUNREACH || nErrno == ENETUNREACH || nErrno == EHOSTDOWN ||
         nErrno == EPROTO || nErrno == EMSGSIZE;
}

}  // namespace

cDatagramSender::cDatagramSender(const cOutputTarget& target, std::string sDescription, const cRtpIdentity& identity,
                                 tWarn warn, bool bNeverWait)
    : m_sDescription(std::move(sDescription)), m_bRtp(target.eType == cOutputTarget::eKind::eRtp),
      m_nSendFlags(MSG_NOSIGNAL | (bNeverWait ? MSG_DONTWAIT : 0)), m_warn(std::move(warn)) {
  const auto fail = [&](const std::string& sWhy) { return std::runtime_error("cannot send to " + m_sDescription + ": " + sWhy); };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* pResult = nullptr;
  const std::string sPort = std::to_string(target.nPort);
  if (const int nError = ::getaddrinfo(target.sHost.c_str(), sPort.c_str(), &hints, &pResult); nError != 0)
    throw fail(::gai_strerror(nError));
  // Only the first resolved address is used. Its family decides the socket type and which IPv4 or
  // IPv6 option each setting below goes to.
  std::memcpy(&m_address, pResult->ai_addr, pResult->ai_addrlen);
  m_nAddressLength = pResult->ai_addrlen;
  ::freeaddrinfo(pResult);
  const int nFamily = m_address.ss_family;
  const bool bV6 = nFamily == AF_INET6;
  const bool bMulticast = isMulticast(m_address);

  m_socket = cUniqueFd(::socket(nFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!m_socket.IsOpen()) throw fail(std::strerror(errno));
  // Any option the kernel refuses ends the construction, with the name of the setting in the
  // message.
  const auto set = [&](int nLevel, int nName, const void* pValue, socklen_t nSize, const std::string& sWhat) {
    if (::setsockopt(m_socket.get(), nLevel, nName, pValue, nSize) != 0) throw fail(sWhat + ": " + std::strerror(errno));
  };
  const int nOn = 1;
  // ICMP errors go to the error queue to be counted; sends never see them as their own failure.
  set(bV6 ? IPPROTO_IPV6 : IPPROTO_IP, bV6 ? IPV6_RECVERR : IP_RECVERR, &nOn, sizeof nOn, "error queue");
  if (target.nTtl) {
    const int nTtl = *target.nTtl;
    // Unicast and multicast hop limits are separate socket options, and setting the wrong one
    // would have no effect on this destination.
    if (bMulticast)
      set(bV6 ? IPPROTO_IPV6 : IPPROTO_IP, bV6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, &nTtl, sizeof nTtl, "ttl");
    else
      set(bV6 ? IPPROTO_IPV6 : IPPROTO_IP, bV6 ? IPV6_UNICAST_HOPS : IP_TTL, &nTtl, sizeof nTtl, "ttl");
  }
  if (target.nTos) {
    const int nTos = *target.nTos;
    set(bV6 ? IPPROTO_IPV6 : IPPROTO_IP, bV6 ? IPV6_TCLASS : IP_TOS, &nTos, sizeof nTos, "tos");
  }
  // Declared outside the block because the IPv4 multicast setup further down reads the bound
  // address again.
  sockaddr_storage local{};
  socklen_t nLocalLength = 0;
  if (target.sLocalAddress) {
    addrinfo localHints{};
    localHints.ai_family = nFamily;
    localHints.ai_socktype = SOCK_DGRAM;
    // Numeric only, so no name lookup takes place. Port "0" leaves the choice of source port to
    // the kernel.
    localHints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* pLocal = nullptr;
    if (::getaddrinfo(target.sLocalAddress->c_str(), "0", &localHints, &pLocal) != 0)
      throw fail("localaddr=" + *target.sLocalAddress + " is not a numeric address of the target's family");
    std::memcpy(&local, pLocal->ai_addr, pLocal->ai_addrlen);
    nLocalLength = pLocal->ai_addrlen;
    ::freeaddrinfo(pLocal);
    if (::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&local), nLocalLength) != 0)
      throw fail("localaddr=" + *target.sLocalAddress + ": " + std::strerror(errno));
  }
  if (target.sInterface && !bMulticast) throw fail("iface=" + *target.sInterface + " applies to a multicast group only");
  if (bMulticast && (target.sInterface || target.sLocalAddress)) {
    unsigned nIndex = 0;
    if (target.sInterface) {
      nIndex = ::if_nametoindex(target.sInterface->c_str());
      if (nIndex == 0) throw fail("iface=" + *target.sInterface + ": no such interface");
    }
    if (bV6) {
      const int nIf = static_cast<int>(nIndex);
      set(IPPROTO_IPV6, IPV6_MULTICAST_IF, &nIf, sizeof nIf, "iface");
    } else {
      // With interface index 0 the kernel finds the interface by imr_address, so a local address
      // alone is enough to choose it. A named interface takes precedence.
      ip_mreqn request{};
      request.imr_ifindex = static_cast<int>(nIndex);
      if (target.sLocalAddress) request.imr_address = reinterpret_cast<const sockaddr_in&>(local).sin_addr;
      set(IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request, target.sInterface ? "iface" : "localaddr");
    }
  }
  m_rtp = identity;
}

std::string cDatagramSender::DestinationText() const {
  std::array<char, NI_MAXHOST> acHost{};
  std::array<char, NI_MAXSERV> acPort{};
  // Numeric flags avoid a reverse lookup. If the conversion fails, the description stands in, and
  // the text is then no longer comparable between targets.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&m_address), m_nAddressLength, acHost.data(), acHost.size(),
                    acPort.data(), acPort.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return m_sDescription;
  return m_address.ss_family == AF_INET6 ? "[" + std::string(acHost.data()) + "]:" + acPort.data()
                                         : std::string(acHost.data()) + ":" + acPort.data();
}

cDatagramSender::~cDatagramSender() = default;

void cDatagramSender::Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) {
  // Buffers beyond m_nPending are left over from earlier flushes and keep their capacity, so a new
  // one is added only when the queue grows past its longest length so far.
  if (m_nPending == m_aDatagrams.size()) m_aDatagrams.emplace_back();
  std::vector<uint8_t>& aDatagram = m_aDatagrams[m_nPending++];
  const size_t nHeader = m_bRtp ? smk_nRtpHeaderSize : 0;
  aDatagram.resize(nHeader + aPackets.size());
  // One second is 10,000,000 ticks, and 10,000,000 * 9 / 1000 = 90,000. The cast and the unsigned
  // addition wrap modulo 2^32, as RTP timestamps do.
  if (m_bRtp) {
    // 90 kHz: ten-millionths of a second times 9 / 1000.
    const uint32_t nTimestamp = m_rtp.nTimestampBase + static_cast<uint32_t>((dtFirst - m_rtp.dtEpoch).count() * 9 / 1000);
    uint8_t* p = aDatagram.data();
    p[0] = 0x80;  // version 2, no padding, extension or contributing sources
    p[1] = knRtpPayloadTypeMp2t;
    p[2] = static_cast<uint8_t>(m_rtp.nNextSequence >> 8);
    p[3] = static_cast<uint8_t>(m_rtp.nNextSequence);
    put32(p + 4, nTimestamp);
    put32(p + 8, m_rtp.nSsrc);
    // The number is used up on queueing, not on sending. A datagram lost in Flush therefore leaves
    // a gap in the sequence that a receiver can detect.
    ++m_rtp.nNextSequence;
  }
  if (!aPackets.empty()) std::memcpy(aDatagram.data() + nHeader, aPackets.data(), aPackets.size());
  m_nPendingBytes += aDatagram.size();
}

std::optional<cRtpIdentity> cDatagramSender::RtpIdentity() const {
  if (!m_bRtp) return std::nullopt;
  return m_rtp;
}

void cDatagramSender::Flush() {
  // Without an open socket the queued datagrams are dropped uncounted, so the queue cannot grow
  // from flush to flush.
  if (!m_socket.IsOpen() || m_nPending == 0) {
    m_nPending = 0;
    m_nPendingBytes = 0;
    return;
  }
  iovec aIov[knBatch];
  mmsghdr aMessages[knBatch];
  size_t nNext = 0;
  int nRetries = 0;
  uint64_t nSent = 0, nBytes = 0;
  while (nNext < m_nPending) {
    // 150 queued datagrams go out as batches of 64, 64 and 22 if the kernel takes each batch
    // whole.
    const size_t nCount = std::min(knBatch, m_nPending - nNext);
    for (size_t i = 0; i < nCount; ++i) {
      std::vector<uint8_t>& aDatagram = m_aDatagrams[nNext + i];
      // The message entries point into the queued buffers and are not copies, so m_aDatagrams must
      // not change until the call returns.
      aIov[i] = {aDatagram.data(), aDatagram.size()};
      aMessages[i] = {};
      aMessages[i].msg_hdr.msg_name = &m_address;
      aMessages[i].msg_hdr.msg_namelen = m_nAddressLength;
      aMessages[i].msg_hdr.msg_iov = &aIov[i];
      aMessages[i].msg_hdr.msg_iovlen = 1;
    }
    // A single datagram goes through sendto, its result mapped to 1 or -1 so that it reads like a
    // sendmmsg count.
    const int n = nCount == 1 ? (::sendto(m_socket.get(), aIov[0].iov_base, aIov[0].iov_len, m_nSendFlags,
                                          reinterpret_cast<const sockaddr*>(&m_address), m_nAddressLength) < 0 ? -1 : 1)
                              : ::sendmmsg(m_socket.get(), aMessages, static_cast<unsigned>(nCount), m_nSendFlags);
    if (n > 0) {
      // The kernel may take only the front of a batch. If it takes 10 of 64, the next round starts
      // at the eleventh, and an error that stopped the batch shows up there.
      for (int i = 0; i < n; ++i) nBytes += m_aDatagrams[nNext + static_cast<size_t>(i)].size();
      nSent += static_cast<uint64_t>(n);
      nNext += static_cast<size_t>(n);
      nRetries = 0;
      continue;
    }
    // Saved at once, because the calls that follow may overwrite errno.
    const int nErrno = errno;
    if (nErrno == EINTR) continue;
    // An ICMP error an earlier datagram drew is reported by this send, which then did not
    // happen: count the report and send this one again.
    if (mayBeIcmpReport(nErrno) && nRetries < knRetriesAfterIcmp && drainErrorQueue() > 0) {
      ++nRetries;
      continue;
    }
    countError(std::strerror(nErrno));
    // A failed call means that the first datagram of the batch was not taken. Only that one is
    // given up; the rest are tried again in a new batch.
    ++nNext;
    nRetries = 0;
  }
  m_nPending = 0;
  m_nPendingBytes = 0;
  // The totals are added once per flush, after the sending, so a thread reading the counters never
  // waits for the socket.
  std::scoped_lock lock(m_statsMutex);
  m_stats.nDatagrams += nSent;
  m_stats.nBytes += nBytes;
}

void cDatagramSender::Close() {
  Flush();
  // Collects reports that have arrived since the last failed send, so that they still reach the
  // counters.
  drainErrorQueue();
}

int cDatagramSender::drainErrorQueue() {
  int nRead = 0;
  for (;;) {
    // Receives the start of the datagram that drew the report. Its content is not used, so it does
    // not matter if it is cut short.
    uint8_t aData[64];
    alignas(cmsghdr) uint8_t aControl[512];
    sockaddr_storage offender{};
    iovec iov{aData, sizeof aData};
    msghdr message{};
    message.msg_name = &offender;
    message.msg_namelen = sizeof offender;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = aControl;
    message.msg_controllen = sizeof aControl;
    // Never blocks: an empty queue, like any other failure, ends the loop.
    if (::recvmsg(m_socket.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    ++nRead;
    std::string sKind = "an ICMP error";
    for (cmsghdr* p = CMSG_FIRSTHDR(&message); p; p = CMSG_NXTHDR(&message, p)) {
      if ((p->cmsg_level == IPPROTO_IP && p->cmsg_type == IP_RECVERR) ||
          (p->cmsg_level == IPPROTO_IPV6 && p->cmsg_type == IPV6_RECVERR)) {
        sock_extended_err error{};
        // Copied out because the control data is not guaranteed to be aligned for the structure.
        std::memcpy(&error, CMSG_DATA(p), sizeof error);
        sKind = std::strerror(static_cast<int>(error.ee_errno));
      }
    }
    // The decision is made under the lock but the callback runs after it is released, so a
    // callback that asks for Stats does not deadlock.
    bool bFirst = false;
    {
      std::scoped_lock lock(m_statsMutex);
      ++m_stats.nRefused;
      const std::string sKey = "refused: " + sKind;
      bFirst = std::find(m_asWarned.begin(), m_asWarned.end(), sKey) == m_asWarned.end();
      if (bFirst) m_asWarned.push_back(sKey);
    }
    if (bFirst && m_warn)
      m_warn("streamer: " + m_sDescription + " reports " + sKind +
             " (no receiver yet?); datagrams still leave, and each report is counted as refused");
  }
  return nRead;
}

void cDatagramSender::countError(const std::string& sKind) {
  bool bFirst = false;
  {
    std::scoped_lock lock(m_statsMutex);
    ++m_stats.nSendErrors;
    // The list of kinds also serves as the record of what has been told: a kind not yet in it is
    // new and draws the one warning.
    auto it = std::find_if(m_stats.aErrorKinds.begin(), m_stats.aErrorKinds.end(),
                           [&](const auto& kind) { return kind.first == sKind; });
    if (it == m_stats.aErrorKinds.end()) {
      m_stats.aErrorKinds.emplace_back(sKind, 1);
      bFirst = true;
    } else {
      ++it->second;
    }
  }
  if (bFirst && m_warn)
    m_warn("streamer: cannot send to " + m_sDescription + ": " + sKind + "; each datagram lost so is counted");
}

void cDatagramSender::AddCounters(cOutputCounters& counters) const {
  // Works on one copy, so the figures belong to the same moment. They are added to what the caller
  // already holds, which lets several writers be summed.
  const cStats stats = Stats();
  counters.nDatagrams += stats.nDatagrams;
  counters.nBytes += stats.nBytes;
  counters.nSendErrors += stats.nSendErrors;
  for (const auto& [sKind, n] : stats.aErrorKinds) cOutputCounters::AddErrorKind(counters.aSendErrorKinds, sKind, n);
  counters.nRefused += stats.nRefused;
}

cDatagramSender::cStats cDatagramSender::Stats() const {
  std::scoped_lock lock(m_statsMutex);
  return m_stats;
}

}  // namespace Brenlow::Streamer::Tool
