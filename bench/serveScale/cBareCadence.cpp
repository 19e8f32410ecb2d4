/*
 * Runs one thread per base time, each sleeping to a series of absolute instants, recording how
 * late it woke and optionally sending a small named packet. The constructor opens the sockets and
 * starts the threads at once. Each thread writes only its own element of m_aThreads without a
 * lock, so Join has to come before the lateness getters. Both getters go through collect, which
 * puts the threads' results one after another in a single vector.
 */
#include "bench/serveScale/cBareCadence.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/latencyStats.h"
#include "bench/loopback.h"

namespace Brenlow::Streamer::Bench {

namespace {

void sleepUntil(int64_t nDeadlineNs) {
  timespec ts{};
  ts.tv_sec = nDeadlineNs / 1'000'000'000;
  ts.tv_nsec = nDeadlineNs % 1'000'000'000;
  // The deadline is absolute, so a sleep resumed after a signal still ends at the same instant,
  // and a deadline already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// A data packet on the made production's PID, named as `streamer make` names its packets.
void sendNamed(int nSocket, uint16_t nPort, int64_t nModule, int64_t nPacket) {
  std::array<char, 188> aPacket{};
  aPacket.fill(static_cast<char>(0xFF));
  aPacket[0] = 0x47;
  aPacket[1] = 0x03;  // PID 1001
  aPacket[2] = static_cast<char>(0xE9);
  aPacket[3] = 0x10;
  std::snprintf(aPacket.data() + 4, aPacket.size() - 4, "playtime 1 module %lld packet %lld",
                static_cast<long long>(nModule), static_cast<long long>(nPacket));
  const sockaddr_in address = loopbackAddress(nPort);
  ::sendto(nSocket, aPacket.data(), aPacket.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

cBareCadence::cBareCadence(const std::vector<int64_t>& anBaseNs, int64_t nModules, int64_t nBurstsPerModule,
                           const std::vector<uint16_t>& anPorts)
    : m_nModules(nModules), m_nBurstsPerModule(nBurstsPerModule), m_aThreads(anBaseNs.size()) {
  for (size_t i = 0; i < anBaseNs.size(); ++i) {
    // The vector has its full size before the first thread starts and is not resized, so the
    // reference captured below stays valid.
    tThread& bare = m_aThreads[i];
    bare.nBaseNs = anBaseNs[i];
    if (i < anPorts.size()) {
      bare.nPort = anPorts[i];
      bare.nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // Sized up front so that the loop only stores and does not allocate between wake-ups.
    bare.anLateNs.assign(static_cast<size_t>(nModules * nBurstsPerModule), 0);
    bare.thread = std::thread([&bare, nModules, nBurstsPerModule] {
      size_t nIndex = 0;
      for (int64_t m = 0; m < nModules; ++m) {
        for (int64_t k = 0; k < nBurstsPerModule; ++k) {
          const int64_t nDue = burstDueNs(bare.nBaseNs, m, k);
          sleepUntil(nDue);
          // Taken before the send, so the cost of sending is not part of this wake-up's lateness.
          bare.anLateNs[nIndex++] = monotonicNs() - nDue;
          if (bare.nSocket >= 0) sendNamed(bare.nSocket, bare.nPort, m, k);
        }
      }
    });
  }
}

cBareCadence::~cBareCadence() {
  Join();
  for (tThread& bare : m_aThreads)
    if (bare.nSocket >= 0) ::close(bare.nSocket);
}

void cBareCadence::Join() {
  for (tThread& bare : m_aThreads)
    if (bare.thread.joinable()) bare.thread.join();
}

std::vector<int64_t> cBareCadence::collect(bool bFirstBurstOnly, bool bRelative) const {
  std::vector<int64_t> anAll;
  for (const tThread& bare : m_aThreads) {
    // The minimum covers all of the thread's bursts, even when only first bursts are returned: 50,
    // 70, 60 become 0, 20, 10.
    const int64_t nLeast = bRelative && !bare.anLateNs.empty()
                               ? *std::min_element(bare.anLateNs.begin(), bare.anLateNs.end())
                               : 0;
    for (size_t i = 0; i < bare.anLateNs.size(); ++i) {
      // Entries lie at m * m_nBurstsPerModule + k, so with 20 bursts the first ones are 0, 20, 40.
      if (bFirstBurstOnly && static_cast<int64_t>(i) % m_nBurstsPerModule != 0) continue;
      anAll.push_back(bare.anLateNs[i] - nLeast);
    }
  }
  return anAll;
}

std::vector<int64_t> cBareCadence::LatenessNs(bool bFirstBurstOnly) const { return collect(bFirstBurstOnly, false); }
std::vector<int64_t> cBareCadence::RelativeLatenessNs(bool bFirstBurstOnly) const {
  return collect(bFirstBurstOnly, true);
}

}  // namespace Brenlow::Streamer::Bench
