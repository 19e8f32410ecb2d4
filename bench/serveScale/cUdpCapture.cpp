/*
 * Receives datagrams on many loopback sockets with one polling thread, splits them into 188-byte
 * transport packets and files the results by channel. One index ties a channel's socket, port,
 * counters and epoll data together, so an event leads straight to the right drain call. Ports are
 * bound in the constructor, so datagrams sent before Start wait in the socket buffers. Stop joins
 * the thread before draining the sockets itself, which keeps a single writer at a time without a
 * lock.
 */
#include "bench/serveScale/cUdpCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/loopback.h"

namespace Brenlow::Streamer::Bench {

namespace {

constexpr size_t knPacket = 188;
// The PID of the productions that `streamer make` writes, and the text in each of its packets.
constexpr int knMadePid = 1001;
constexpr std::string_view kPacketText = "playtime ";

std::runtime_error systemError(const std::string& sWhat) {
  return std::runtime_error(sWhat + ": " + std::strerror(errno));
}

// Module and packet named by "playtime P module M packet J" inside a data packet.
bool readName(std::string_view packet, tArrival& arrival) {
  const size_t nAt = packet.find(kPacketText);
  if (nAt == std::string_view::npos) return false;
  // The copy gives sscanf a terminated string, which a view into the packet does not, and bounds
  // the search to 60 characters.
  const std::string sText(packet.substr(nAt, std::min<size_t>(60, packet.size() - nAt)));
  int nPlaytime = 0;
  // All three numbers have to parse. On failure the arrival may be partly filled, and the caller
  // drops it.
  return std::sscanf(sText.c_str(), "playtime %d module %d packet %d", &nPlaytime, &arrival.nModule,
                     &arrival.nPacket) == 3;
}

}  // namespace

cUdpCapture::cUdpCapture(size_t nChannels) : m_aChannels(nChannels) {
  m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_nEpoll < 0) throw systemError("epoll_create1");
  for (size_t i = 0; i < nChannels; ++i) {
    // Non-blocking, because drain reads until the queue is empty and would otherwise hang on its
    // last recvmsg.
    const int nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0) throw systemError("socket");
    m_anSockets.push_back(nSocket);
    // Makes the kernel attach its receive time to each datagram, so the time does not depend on
    // when the thread gets to read it.
    const int nOn = 1;
    ::setsockopt(nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof nOn);
    const int nBuffer = 1 << 20;
    ::setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    const uint16_t nPort = bindToFreeLoopbackPort(nSocket);
    if (nPort == 0) throw systemError("bind");
    m_anPorts.push_back(nPort);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    if (::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, nSocket, &event) != 0) throw systemError("epoll_ctl");
    m_aChannels[i].aArrivals.reserve(4096);
  }
}

cUdpCapture::~cUdpCapture() {
  Stop();
  for (int nSocket : m_anSockets) ::close(nSocket);
  if (m_nEpoll >= 0) ::close(m_nEpoll);
}

void cUdpCapture::Start() {
  m_thread = std::jthread([this](std::stop_token stopToken) { run(stopToken); });
}

void cUdpCapture::Stop() {
  // Makes a second Stop, or one without Start, do nothing, so the destructor can call it in either
  // case.
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
  // Collects what arrived between the thread's last poll and its end.
  for (size_t i = 0; i < m_anSockets.size(); ++i) drain(i);
}

void cUdpCapture::run(std::stop_token stopToken) {
  std::array<epoll_event, 256> aEvents{};
  while (!stopToken.stop_requested()) {
    // Polls without sleeping: a datagram never has to wake the receiver, as on a network, where
    // the receiver is another machine. On loopback the sender would pay for each wake-up (25 to
    // 50 us in a virtual machine), a cost of this rig, not of the sender.
    const int nReady = ::epoll_wait(m_nEpoll, aEvents.data(), static_cast<int>(aEvents.size()), 0);
    for (int n = 0; n < nReady; ++n) drain(static_cast<size_t>(aEvents[static_cast<size_t>(n)].data.u64));
  }
}

void cUdpCapture::drain(size_t nChannel) {
  tChannel& channel = m_aChannels[nChannel];
  // Larger than the largest UDP payload, so a datagram is not cut short.
  std::array<char, 65536> aDatagram{};
  std::array<char, 256> aControl{};
  for (;;) {
    iovec vector{aDatagram.data(), aDatagram.size()};
    // Built anew for each datagram, since recvmsg overwrites msg_controllen with the length it
    // used.
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = aControl.data();
    message.msg_controllen = aControl.size();
    const ssize_t nBytes = ::recvmsg(m_anSockets[nChannel], &message, 0);
    if (nBytes < 0) return;  // EAGAIN: nothing more queued
    int64_t nNs = 0;
    for (cmsghdr* pHeader = CMSG_FIRSTHDR(&message); pHeader; pHeader = CMSG_NXTHDR(&message, pHeader)) {
      if (pHeader->cmsg_level == SOL_SOCKET && pHeader->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp{};
        // Copied because CMSG_DATA is not guaranteed to be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(pHeader), sizeof stamp);
        nNs = int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
      }
    }
    ++channel.nDatagrams;
    const auto nLength = static_cast<size_t>(nBytes);
    // A datagram of 1320 bytes counts once as malformed, yet its 7 whole packets (1316 bytes) are
    // still read and the last 4 bytes are skipped.
    if (nLength % knPacket != 0) ++channel.nMalformed;
    for (size_t nOffset = 0; nOffset + knPacket <= nLength; nOffset += knPacket) {
      const auto* p = reinterpret_cast<const uint8_t*>(aDatagram.data() + nOffset);
      // The PID is 13 bits, so the mask drops the three flag bits above it: 0x03 and 0xE9 give 3 *
      // 256 + 233 = 1001.
      const int nPid = ((p[1] & 0x1F) << 8) | p[2];
      if (p[0] != 0x47) {
        ++channel.nMalformed;
      } else if (nPid != knMadePid) {
        ++channel.nOtherPackets;
      } else {
        tArrival arrival{nNs, 0, 0};
        if (readName(std::string_view(aDatagram.data() + nOffset, knPacket), arrival))
          channel.aArrivals.push_back(arrival);
        else
          ++channel.nMalformed;
      }
    }
  }
}

}  // namespace Brenlow::Streamer::Bench
