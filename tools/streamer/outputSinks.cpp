/*
 * Carries finished packets to a file, to standard output or to a UDP receiver. The file and
 * standard output sinks leave the buffering to stdio, while the UDP sink collects packets into
 * datagrams itself and has a thread of its own to send those that do not fill up in time. Each
 * sink locks its own mutex around a call, so packets from several threads do not mix. Close is the
 * call that flushes the rest and reports a late failure, so it belongs before destruction.
 */
#include "tools/streamer/outputSinks.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

namespace {

// 1,048,576 bytes, room for about 5,577 packets of 188 bytes between two writes to the file.
constexpr size_t knFileBuffer = 1 << 20;

std::runtime_error writeError(const std::string& sTarget, int nErrno) {
  return std::runtime_error("cannot write " + sTarget + ": " + std::strerror(nErrno));
}

}  // namespace

cFileSink::cFileSink(std::filesystem::path file) : m_file(std::move(file)), m_aBuffer(knFileBuffer) {
  m_pFile = std::fopen(m_file.c_str(), "wb");
  if (!m_pFile) throw std::runtime_error("cannot open output file " + m_file.string() + ": " + std::strerror(errno));
  // setvbuf has to come before the first write, and the buffer has to stay in place until fclose;
  // the destructor closes the file before m_aBuffer goes.
  std::setvbuf(m_pFile, m_aBuffer.data(), _IOFBF, m_aBuffer.size());
}

cFileSink::~cFileSink() {
  std::scoped_lock lock(m_mutex);
  if (m_pFile) std::fclose(m_pFile);
}

void cFileSink::Write(std::span<const uint8_t> aPacket) {
  std::scoped_lock lock(m_mutex);
  if (!m_pFile) throw std::runtime_error("output file " + m_file.string() + " is closed");
  if (std::fwrite(aPacket.data(), 1, aPacket.size(), m_pFile) != aPacket.size()) throw writeError(m_file.string(), errno);
}

void cFileSink::Close() {
  std::scoped_lock lock(m_mutex);
  if (!m_pFile) return;
  // ferror also catches a write that failed earlier, when the flush itself has nothing left to
  // complain about. errno is saved because fclose may change it.
  const bool bFailed = std::fflush(m_pFile) != 0 || std::ferror(m_pFile);
  const int nErrno = errno;
  std::fclose(m_pFile);
  m_pFile = nullptr;
  if (bFailed) throw writeError(m_file.string(), nErrno);
}

void cStdoutSink::Write(std::span<const uint8_t> aPacket) {
  std::scoped_lock lock(m_mutex);
  if (std::fwrite(aPacket.data(), 1, aPacket.size(), stdout) != aPacket.size()) throw writeError(Describe(), errno);
}

void cStdoutSink::Close() {
  std::scoped_lock lock(m_mutex);
  // Flushes without closing, since stdout belongs to the whole process.
  if (std::fflush(stdout) != 0) throw writeError(Describe(), errno);
}

cUdpTarget parseUdpTarget(const std::string& sTarget) {
  const auto bad = [&](const std::string& sWhy) {
    return std::runtime_error("bad UDP target \"" + sTarget + "\": " + sWhy);
  };
  cUdpTarget target;
  std::string sPort;
  if (sTarget.starts_with('[')) {
    const size_t nClose = sTarget.find(']');
    if (nClose == std::string::npos || nClose + 1 >= sTarget.size() || sTarget[nClose + 1] != ':')
      throw bad("expected [IPv6]:PORT");
    // "[::1]:5000" has its bracket at index 4, so the host is the 3 characters from index 1 and
    // the port starts at index 6.
    target.sHost = sTarget.substr(1, nClose - 1);
    sPort = sTarget.substr(nClose + 2);
  } else if (const size_t nColon = sTarget.rfind(':'); nColon != std::string::npos) {
    target.sHost = sTarget.substr(0, nColon);
    sPort = sTarget.substr(nColon + 1);
  } else {
    sPort = sTarget;
  }
  if (target.sHost.empty()) target.sHost = "127.0.0.1";
  int nPort = 0;
  // from_chars stops at the first character that is no digit, so "50x" is caught by comparing
  // pStop with the end; a number too large for int comes back as an error.
  const auto [pStop, error] = std::from_chars(sPort.data(), sPort.data() + sPort.size(), nPort);
  if (sPort.empty() || error != std::errc() || pStop != sPort.data() + sPort.size() || nPort < 1 || nPort > 65535)
    throw bad("the port must be a number from 1 to 65535");
  target.sPort = sPort;
  return target;
}

cUdpSink::cUdpSink(const std::string& sTarget, int32_t nPacketsPerDatagram)
    : m_sTarget(sTarget), m_nPacketsPerDatagram(static_cast<size_t>(std::max(1, nPacketsPerDatagram))) {
  const cUdpTarget target = parseUdpTarget(sTarget);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* pResult = nullptr;
  if (const int nError = ::getaddrinfo(target.sHost.c_str(), target.sPort.c_str(), &hints, &pResult); nError != 0)
    throw std::runtime_error("cannot reach UDP target " + sTarget + ": " + ::gai_strerror(nError));
  std::string sLastError = "no address";
  // Takes the first address that yields a connected socket. Connecting a datagram socket sends
  // nothing; it fixes the peer, so send needs no address and can report an unreachable port.
  for (addrinfo* p = pResult; p; p = p->ai_next) {
    const int nSocket = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (nSocket < 0) {
      sLastError = std::strerror(errno);
      continue;
    }
    if (::connect(nSocket, p->ai_addr, p->ai_addrlen) == 0) {
      m_nSocket = nSocket;
      break;
    }
    sLastError = std::strerror(errno);
    ::close(nSocket);
  }
  ::freeaddrinfo(pResult);
  if (m_nSocket < 0) throw std::runtime_error("cannot reach UDP target " + sTarget + ": " + sLastError);
  // Started last, when no further step can throw and the socket is there for the thread to use.
  m_flusher = std::jthread([this](std::stop_token stopToken) { flusher(std::move(stopToken)); });
}

cUdpSink::~cUdpSink() {
  m_flusher.request_stop();
  m_cv.notify_all();
  if (m_flusher.joinable()) m_flusher.join();
  if (m_nSocket >= 0) ::close(m_nSocket);
}

void cUdpSink::throwIfFailedLocked() const {
  if (!m_sError.empty()) throw std::runtime_error("cannot send to UDP target " + m_sTarget + ": " + m_sError);
}

void cUdpSink::flushLocked() {
  if (m_aDatagram.empty()) return;
  const ssize_t nSent = ::send(m_nSocket, m_aDatagram.data(), m_aDatagram.size(), MSG_NOSIGNAL);
  // No receiver yet (an ICMP port unreachable) is no failure: a player may start later.
  if (nSent < 0 && errno != ECONNREFUSED && m_sError.empty()) m_sError = std::strerror(errno);
  // A datagram whose send failed is dropped, not repeated. The error stays in m_sError, where the
  // next Write or Close finds it, as the flusher thread has no caller to throw to.
  m_aDatagram.clear();
  m_nPacketsInDatagram = 0;
}

void cUdpSink::Write(std::span<const uint8_t> aPacket) {
  {
    std::scoped_lock lock(m_mutex);
    throwIfFailedLocked();
    m_aDatagram.insert(m_aDatagram.end(), aPacket.begin(), aPacket.end());
    if (++m_nPacketsInDatagram >= m_nPacketsPerDatagram) {
      flushLocked();
      throwIfFailedLocked();
      return;
    }
    // Each packet that leaves the datagram unfilled moves the deadline on, so the delay counts
    // from the latest packet.
    m_flushAt = std::chrono::steady_clock::now() + smk_flushDelay;
  }
  m_cv.notify_all();
}

void cUdpSink::flusher(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    if (m_aDatagram.empty()) {
      m_cv.wait(lock, stopToken, [this] { return !m_aDatagram.empty(); });
      continue;
    }
    const auto flushAt = m_flushAt;
    // True means that the datagram went out full or a newer packet moved the deadline, so the loop
    // starts over. False means that the deadline passed unchanged or a stop came, and after a stop
    // nothing more is sent.
    if (m_cv.wait_until(lock, stopToken, flushAt, [&] { return m_aDatagram.empty() || m_flushAt != flushAt; })) continue;
    if (!stopToken.stop_requested()) flushLocked();
  }
}

void cUdpSink::Close() {
  std::scoped_lock lock(m_mutex);
  flushLocked();
  throwIfFailedLocked();
}

}  // namespace Brenlow::Streamer::Tool
