// bench_output: the output stage of the host program beside bare loops in the same run.
//
//   bench_output [--quick]
//
// 1. Cost per datagram: the stage on a UDP target (seven 188-byte packets a datagram, handed
//    over one by one as the library does, no PSI) beside a bare sendto loop sending the same
//    1316-byte datagrams to the same loopback socket, which nobody reads (both loops meet the
//    same full receive queue).
// 2. Departure lateness at a mux rate in real time: the stage on an RTP target at 10 Mbit/s
//    (a datagram every 1.05 ms) beside a bare thread that sleeps to absolute deadlines
//    (clock_nanosleep, TIMER_ABSTIME) on the same cadence and sends one datagram each time.
//    A receiver thread stamps each datagram; datagram k is due at T0 + k x period, T0 the
//    earliest stamp less its k x period, so both runs are measured the same way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/latencyStats.h"
#include "bench/loopback.h"
#include "tools/streamer/output/cOutputStage.h"

namespace Brenlow::Streamer::Bench {

namespace {

using Tool::cOutputOptions;
using Tool::cOutputStage;
using Tool::cTransportDescription;
using Tool::eBackend;

constexpr size_t knPackets = 7;
constexpr size_t knPacket = 188;

// A UDP socket bound to a free loopback port.
struct tReceiver {
  int nSocket = -1;
  uint16_t nPort = 0;
  explicit tReceiver(int nBuffer) {
    nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    nPort = bindToFreeLoopbackPort(nSocket);
    timeval timeout{0, 200'000};
    ::setsockopt(nSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~tReceiver() { ::close(nSocket); }
};

std::array<uint8_t, knPacket> dataPacket(uint8_t nCounter) {
  std::array<uint8_t, knPacket> a{};
  a.fill(0x5A);
  a[0] = 0x47;
  a[1] = 0x03;
  a[2] = 0xE9;
  a[3] = static_cast<uint8_t>(0x10 | (nCounter & 0x0F));
  return a;
}

cTransportDescription description() {
  cTransportDescription d;
  d.nDataPid = 1001;
  d.nPacketsPerModule = 4;
  return d;
}

// Nanoseconds per datagram of the stage, real-time path (each full datagram leaves at once).
double stageCostNs(uint16_t nPort, size_t nDatagrams) {
  cOutputOptions options;
  options.sTarget = "udp://127.0.0.1:" + std::to_string(nPort);
  options.bPsi = false;
  // A clock that stands still: every packet is in the same burst, so only full datagrams go.
  auto pClock = std::make_shared<cManualClock>();
  cOutputStage stage(options, eBackend::eMpeg, description(), pClock);
  std::vector<std::array<uint8_t, knPacket>> aPackets;
  for (size_t n = 0; n < 16; ++n) aPackets.push_back(dataPacket(static_cast<uint8_t>(n)));
  const int64_t nStart = monotonicNs();
  for (size_t n = 0; n < nDatagrams * knPackets; ++n) stage.Packet(aPackets[n & 15]);
  const int64_t nEnd = monotonicNs();
  stage.Finish();
  return static_cast<double>(nEnd - nStart) / static_cast<double>(nDatagrams);
}

double bareCostNs(uint16_t nPort, size_t nDatagrams) {
  const int nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopbackAddress(nPort);
  std::vector<uint8_t> aDatagram(knPackets * knPacket);
  for (size_t n = 0; n < knPackets; ++n) std::memcpy(aDatagram.data() + n * knPacket, dataPacket(static_cast<uint8_t>(n)).data(), knPacket);
  const int64_t nStart = monotonicNs();
  for (size_t n = 0; n < nDatagrams; ++n)
    ::sendto(nSocket, aDatagram.data(), aDatagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int64_t nEnd = monotonicNs();
  ::close(nSocket);
  return static_cast<double>(nEnd - nStart) / static_cast<double>(nDatagrams);
}

// Stamps every datagram that comes until the sender says it is done, by its RTP sequence number.
std::vector<std::pair<uint16_t, int64_t>> receive(tReceiver& receiver, const std::atomic<bool>& bDone) {
  std::vector<std::pair<uint16_t, int64_t>> aStamps;
  aStamps.reserve(1 << 16);
  std::vector<uint8_t> aBuffer(65536);
  while (true) {
    const ssize_t n = ::recv(receiver.nSocket, aBuffer.data(), aBuffer.size(), 0);
    const int64_t nNow = monotonicNs();
    if (n < 0) {
      if (bDone.load()) break;
      continue;
    }
    if (n >= 4) aStamps.emplace_back(static_cast<uint16_t>(aBuffer[2] << 8 | aBuffer[3]), nNow);
  }
  return aStamps;
}

// Lateness of each stamp against T0 + k x period, k counted from the sequence numbers.
std::vector<int64_t> lateness(const std::vector<std::pair<uint16_t, int64_t>>& aStamps, double dPeriodNs) {
  std::vector<int64_t> anLate;
  if (aStamps.empty()) return anLate;
  std::vector<double> adOffsets;
  int64_t nIndex = 0;
  uint16_t nLast = aStamps.front().first;
  for (size_t i = 0; i < aStamps.size(); ++i) {
    if (i) nIndex += static_cast<uint16_t>(aStamps[i].first - nLast);
    nLast = aStamps[i].first;
    adOffsets.push_back(static_cast<double>(aStamps[i].second) - static_cast<double>(nIndex) * dPeriodNs);
  }
  const double dT0 = *std::min_element(adOffsets.begin(), adOffsets.end());
  for (const double d : adOffsets) anLate.push_back(static_cast<int64_t>(d - dT0));
  return anLate;
}

tSummary stageLateness(int64_t nRate, double dSeconds) {
  tReceiver receiver(1 << 22);
  std::atomic<bool> bDone{false};
  std::vector<std::pair<uint16_t, int64_t>> aStamps;
  std::thread listener([&] { aStamps = receive(receiver, bDone); });
  {
    cOutputOptions options;
    options.sTarget = "rtp://127.0.0.1:" + std::to_string(receiver.nPort);
    options.nMuxRate = nRate;
    cOutputStage stage(options, eBackend::eMpeg, description(), std::make_shared<cSystemClock>());
    std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
    stage.Finish();
  }
  bDone = true;
  listener.join();
  // The first datagram and those Finish sent at once are not paced.
  if (aStamps.size() > 4) aStamps.erase(aStamps.end() - 2, aStamps.end());
  std::vector<int64_t> anLate = lateness(aStamps, static_cast<double>(knPackets * knPacket * 8) * 1e9 / static_cast<double>(nRate));
  return summarize(anLate);
}

tSummary bareLateness(int64_t nRate, double dSeconds) {
  tReceiver receiver(1 << 22);
  std::atomic<bool> bDone{false};
  std::vector<std::pair<uint16_t, int64_t>> aStamps;
  std::thread listener([&] { aStamps = receive(receiver, bDone); });
  const int nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopbackAddress(receiver.nPort);
  std::vector<uint8_t> aDatagram(12 + knPackets * knPacket, 0xFF);
  const double dPeriodNs = static_cast<double>(knPackets * knPacket * 8) * 1e9 / static_cast<double>(nRate);
  const int64_t nStart = monotonicNs();
  const auto nCount = static_cast<int64_t>(dSeconds * 1e9 / dPeriodNs);
  for (int64_t k = 0; k < nCount; ++k) {
    const int64_t nDue = nStart + static_cast<int64_t>(static_cast<double>(k) * dPeriodNs);
    const timespec due{static_cast<time_t>(nDue / 1'000'000'000), static_cast<long>(nDue % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    aDatagram[2] = static_cast<uint8_t>(k >> 8);
    aDatagram[3] = static_cast<uint8_t>(k);
    ::sendto(nSocket, aDatagram.data(), aDatagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ::close(nSocket);
  bDone = true;
  listener.join();
  std::vector<int64_t> anLate = lateness(aStamps, dPeriodNs);
  return summarize(anLate);
}

}  // namespace

int run(int argc, char** argv) {
  const bool bQuick = argc > 1 && std::string(argv[1]) == "--quick";
  const size_t nDatagrams = bQuick ? 2'000 : 200'000;
  const int nRounds = bQuick ? 1 : 5;
  tReceiver sink(1 << 20);  // nobody reads it
  double dStage = 1e300, dBare = 1e300;
  for (int n = 0; n < nRounds; ++n) {  // interleaved, best of each
    dBare = std::min(dBare, bareCostNs(sink.nPort, nDatagrams));
    dStage = std::min(dStage, stageCostNs(sink.nPort, nDatagrams));
  }
  std::printf("cost per datagram of 7 packets, UDP to loopback (best of %d x %zu):\n", nRounds, nDatagrams);
  std::printf("  output stage %.0f ns, bare sendto %.0f ns: ratio %.2f (target at most 1.5)\n", dStage, dBare, dStage / dBare);

  const int64_t nRate = 10'000'000;
  const double dSeconds = bQuick ? 0.5 : 5.0;
  const tSummary stage = stageLateness(nRate, dSeconds);
  const tSummary bare = bareLateness(nRate, dSeconds);
  std::printf("departure lateness at %lld bit/s, a datagram every %.3f ms, %.1f s each:\n", static_cast<long long>(nRate),
              static_cast<double>(knPackets * knPacket * 8) * 1e3 / static_cast<double>(nRate), dSeconds);
  std::printf("  output stage (RTP) %zu datagrams: p50 %s p99 %s max %s ms\n", stage.nCount, msText(stage.nP50).c_str(),
              msText(stage.nP99).c_str(), msText(stage.nMax).c_str());
  std::printf("  bare absolute-sleep loop %zu datagrams: p50 %s p99 %s max %s ms\n", bare.nCount, msText(bare.nP50).c_str(),
              msText(bare.nP99).c_str(), msText(bare.nMax).c_str());
  std::printf("  p99 ratio %.2f (target at most 2)\n",
              bare.nP99 > 0 ? static_cast<double>(stage.nP99) / static_cast<double>(bare.nP99) : 0.0);
  return 0;
}

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) { return Brenlow::Streamer::Bench::run(argc, argv); }
