#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace Brenlow::Streamer::Bench {

// N bare threads on a channel's cadence: each wakes at its bursts' due instants (a module every
// 2000 ms, its bursts 100 ms apart) with clock_nanosleep(TIMER_ABSTIME) on CLOCK_MONOTONIC, keeps
// how late each wake-up was and, given a port, sends one 188-byte packet naming its module and
// burst to it from a socket of its own: the reference the service's lateness is measured against,
// on the same way to the same receiver.
class cBareCadence {
public:
  // Thread i starts its schedule at anBaseNs[i] (CLOCK_MONOTONIC) and runs nModules modules,
  // sending to 127.0.0.1:anPorts[i] when ports are given.
  cBareCadence(const std::vector<int64_t>& anBaseNs, int64_t nModules, int64_t nBurstsPerModule,
               const std::vector<uint16_t>& anPorts = {});
  ~cBareCadence();
  cBareCadence(const cBareCadence&) = delete;
  cBareCadence& operator=(const cBareCadence&) = delete;

  void Join();
  // Lateness of every wake-up against its due instant, ns; and the same against a schedule
  // based on each thread's least late wake-up, as the service's lateness is measured.
  std::vector<int64_t> LatenessNs(bool bFirstBurstOnly) const;
  std::vector<int64_t> RelativeLatenessNs(bool bFirstBurstOnly) const;

private:
  struct tThread {
    int64_t nBaseNs = 0;
    int nSocket = -1;
    uint16_t nPort = 0;
    std::vector<int64_t> anLateNs;  // written by its thread only, read after Join
    std::thread thread;
  };
  std::vector<int64_t> collect(bool bFirstBurstOnly, bool bRelative) const;

  const int64_t m_nModules;
  const int64_t m_nBurstsPerModule;
  std::vector<tThread> m_aThreads;
};

// Due instant of burst k of module m on a schedule from nBaseNs.
constexpr int64_t burstDueNs(int64_t nBaseNs, int64_t nModule, int64_t nBurst) {
  return nBaseNs + nModule * 2'000'000'000 + nBurst * 100'000'000;
}

}  // namespace Brenlow::Streamer::Bench
