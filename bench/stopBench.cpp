// bench_stop: the wall time of StopContent at random moments of the send cycle, 1000 streamers
// stopped one after another, and the heap allocations of a play in steady state on every back
// end (a counting operator new, linked into this program only).
//
//   bench_stop [--quick]

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/countingNew.h"
#include "bench/latencyStats.h"
#include "bench/productionFiles.h"
#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Bench {

namespace {

constexpr int64_t knModulePeriodNs = 2'000'000'000;
constexpr int64_t knCallbackBusyNs = 100'000;

void sleepUntil(int64_t nDeadlineNs) {
  timespec ts{};
  ts.tv_sec = nDeadlineNs / 1'000'000'000;
  ts.tv_nsec = nDeadlineNs % 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void printSummary(const char* sName, std::vector<int64_t>& anSamples) {
  const tSummary s = summarize(anSamples);
  std::printf("  %-44s %6zu %9s %9s %9s\n", sName, s.nCount, msText(s.nP50).c_str(), msText(s.nP99).c_str(),
              msText(s.nMax).c_str());
}

// Stops taken by one worker, sorted by where the send thread was.
struct tStopSamples {
  std::vector<int64_t> anBetweenBursts;
  std::vector<int64_t> anModuleSleep;
  std::vector<int64_t> anInCallback;
};

// One worker: its own streamer and production, plays stopped at random moments, then plays
// stopped while the callback is busy on a random packet of the first module.
void stopWorker(const std::filesystem::path& dir, int32_t nId, int nRandomPlays, int nCallbackPlays,
                tStopSamples& out) {
  std::mt19937 random(static_cast<unsigned>(nId));
  std::atomic<int> nTargetPacket{-1};
  std::atomic<int> nPacket{0};
  std::atomic<bool> bInCallback{false};
  cStreamerMpeg streamer;
  streamer.m_delegateSendPacketToOutput = [&](std::span<const uint8_t>) {
    if (nPacket.fetch_add(1) != nTargetPacket.load()) return;
    bInCallback.store(true);
    bInCallback.notify_one();
    // A host callback that takes a while: the stop waits for it, since it cannot be cut short.
    const int64_t nUntil = monotonicNs() + knCallbackBusyNs;
    while (monotonicNs() < nUntil) {
    }
  };
  streamer.SetContentDirectory(nId, dir.string());
  streamer.CueContent(nId);
  std::uniform_int_distribution<int64_t> delay(0, knModulePeriodNs - 1);
  for (int i = 0; i < nRandomPlays; ++i) {
    const int64_t nDelay = delay(random);
    const int64_t nStart = monotonicNs();
    streamer.PlayContent(nId, false);
    sleepUntil(nStart + nDelay);
    const int64_t nStop = monotonicNs();
    streamer.StopContent(nId);
    const int64_t nNs = monotonicNs() - nStop;
    // The 10 bursts of a module take its first second; then the thread sleeps to the next slot.
    (nDelay < knModulePeriodNs / 2 ? out.anBetweenBursts : out.anModuleSleep).push_back(nNs);
  }
  std::uniform_int_distribution<int> packet(0, 9);
  for (int i = 0; i < nCallbackPlays; ++i) {
    nPacket.store(0);
    bInCallback.store(false);
    nTargetPacket.store(packet(random));
    streamer.PlayContent(nId, false);
    bInCallback.wait(false);
    const int64_t nStop = monotonicNs();
    streamer.StopContent(nId);
    out.anInCallback.push_back(monotonicNs() - nStop);
    nTargetPacket.store(-1);
  }
}

void stopAtRandomMoments(int nWorkers, int nRandomPlaysEach, int nCallbackPlaysEach) {
  cBenchDir dir;
  for (int i = 0; i < nWorkers; ++i) writeBackEndProduction(eBackEnd::eMpeg, dir.Path(), i + 1, 10);
  std::vector<tStopSamples> aSamples(static_cast<size_t>(nWorkers));
  {
    std::vector<std::jthread> aWorkers;
    for (int i = 0; i < nWorkers; ++i)
      aWorkers.emplace_back(stopWorker, dir.Path(), i + 1, nRandomPlaysEach, nCallbackPlaysEach,
                            std::ref(aSamples[static_cast<size_t>(i)]));
  }
  tStopSamples all;
  for (auto& s : aSamples) {
    all.anBetweenBursts.insert(all.anBetweenBursts.end(), s.anBetweenBursts.begin(), s.anBetweenBursts.end());
    all.anModuleSleep.insert(all.anModuleSleep.end(), s.anModuleSleep.begin(), s.anModuleSleep.end());
    all.anInCallback.insert(all.anInCallback.end(), s.anInCallback.begin(), s.anInCallback.end());
  }
  std::vector<int64_t> anAll = all.anBetweenBursts;
  anAll.insert(anAll.end(), all.anModuleSleep.begin(), all.anModuleSleep.end());
  anAll.insert(anAll.end(), all.anInCallback.begin(), all.anInCallback.end());
  std::printf("StopContent wall time (%d streamers at once, MPEG-2, 10-packet modules, bursts every 100 ms)\n",
              nWorkers);
  std::printf("  %-44s %6s %9s %9s %9s\n", "stopped", "plays", "p50 ms", "p99 ms", "max ms");
  printSummary("in the burst schedule (first second)", all.anBetweenBursts);
  printSummary("in the module sleep (second second)", all.anModuleSleep);
  printSummary("in the callback (busy 0.1 ms on a packet)", all.anInCallback);
  printSummary("all", anAll);
}

// n streamers playing at once, then stopped one after another from one thread.
bool stopOneAfterAnother(size_t n) {
  cBenchDir dir;
  std::vector<std::unique_ptr<cStreamerMpeg>> apStreamers;
  std::atomic<size_t> nStarted{0};
  for (size_t i = 0; i < n; ++i) {
    const auto nId = static_cast<int32_t>(i + 1);
    writeBackEndProduction(eBackEnd::eMpeg, dir.Path(), nId, 10);
    auto pStreamer = std::make_unique<cStreamerMpeg>();
    pStreamer->m_delegateSendPacketToOutput = [&nStarted, bFirst = true](std::span<const uint8_t>) mutable {
      if (bFirst) nStarted.fetch_add(1);
      bFirst = false;
    };
    pStreamer->SetContentDirectory(nId, dir.Text());
    pStreamer->CueContent(nId);
    apStreamers.push_back(std::move(pStreamer));
  }
  for (size_t i = 0; i < n; ++i) apStreamers[i]->PlayContent(static_cast<int32_t>(i + 1), false);
  const int64_t nGiveUp = monotonicNs() + 20'000'000'000;
  while (nStarted.load() < n && monotonicNs() < nGiveUp) sleepUntil(monotonicNs() + 1'000'000);
  if (nStarted.load() < n) {
    std::printf("  FAILED: only %zu of %zu streamers sent a packet\n", nStarted.load(), n);
    return false;
  }
  // Into the burst schedule of the first module, away from its start.
  sleepUntil(monotonicNs() + 250'000'000);
  std::vector<int64_t> anStops;
  const int64_t nStart = monotonicNs();
  for (size_t i = 0; i < n; ++i) {
    const int64_t nStop = monotonicNs();
    apStreamers[i]->StopContent(static_cast<int32_t>(i + 1));
    anStops.push_back(monotonicNs() - nStop);
  }
  const int64_t nTotal = monotonicNs() - nStart;
  std::printf("%zu streamers playing, stopped one after another: total %s ms\n", n, msText(nTotal).c_str());
  std::printf("  %-44s %6s %9s %9s %9s\n", "", "stops", "p50 ms", "p99 ms", "max ms");
  printSummary("each StopContent", anStops);
  return true;
}

// A logger that takes every line of every level and keeps nothing, and an observer of every
// event that keeps nothing: what a play costs with both set, without the cost of keeping.
class cDiscardingLogger : public IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel /*eLevel*/, const std::string& sMessage) override {
    m_nBytes.fetch_add(sMessage.size(), std::memory_order_relaxed);
  }
  std::atomic<size_t> m_nBytes{0};
};
class cDiscardingObserver : public IStreamerObserver {
public:
  void OnModuleOnAir(const cModuleOnAir& /*module*/) override { m_nModules.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<size_t> m_nModules{0};
};

// The send thread's allocation count at every packet of a play.
struct tAllocationRun {
  const char* sName = "";
  eBackEnd eKind = eBackEnd::eMpeg;
  int32_t nBurstInterval = 100;
  bool bFastClock = false;
  bool bLogger = false;  // a logger of every level and an observer set
  size_t nPacketsPerModule = 0;
  std::unique_ptr<cStreamer> pStreamer;
  std::vector<uint64_t> anCounts;
  size_t nPackets = 0;  // written by the send thread only
  std::atomic<bool> bDone{false};
};

// Plays until the first packet of module nLastModule and counts the send thread's allocations
// from the first packet of module 1 on: the start of the play is not steady state.
void measureAllocations(std::vector<std::unique_ptr<tAllocationRun>>& apRuns, size_t nLastModule,
                        size_t nModulesInFile) {
  cBenchDir dir;
  int32_t nId = 0;
  for (auto& pRun : apRuns) {
    ++nId;
    writeBackEndProduction(pRun->eKind, dir.Path(), nId, nModulesInFile);
    switch (pRun->eKind) {
      case eBackEnd::eMpeg: pRun->pStreamer = std::make_unique<cStreamerMpeg>(188, pRun->nBurstInterval); break;
      case eBackEnd::eOpenTv: pRun->pStreamer = std::make_unique<cStreamerOpen>(); break;
      case eBackEnd::eVbi: pRun->pStreamer = std::make_unique<cStreamerVbi>(); break;
    }
    pRun->nPacketsPerModule = pRun->eKind == eBackEnd::eMpeg ? 10 : pRun->eKind == eBackEnd::eOpenTv ? 1 : 60;
    pRun->anCounts.assign((nLastModule + 1) * pRun->nPacketsPerModule, 0);
    if (pRun->bFastClock) pRun->pStreamer->set_Clock(std::make_shared<Tool::cFastClock>(std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now())));
    if (pRun->bLogger) {
      pRun->pStreamer->set_Logger(std::make_shared<cDiscardingLogger>());
      pRun->pStreamer->set_Observer(std::make_shared<cDiscardingObserver>());
    }
    pRun->pStreamer->m_delegateSendPacketToOutput = [pRun = pRun.get()](std::span<const uint8_t>) {
      if (pRun->nPackets < pRun->anCounts.size()) {
        pRun->anCounts[pRun->nPackets++] = allocationsOfThisThread();
        if (pRun->nPackets == pRun->anCounts.size() - pRun->nPacketsPerModule + 1) {
          pRun->bDone.store(true);
          pRun->bDone.notify_all();
        }
      }
    };
    pRun->pStreamer->SetContentDirectory(nId, dir.Text());
    pRun->pStreamer->CueContent(nId);
  }
  nId = 0;
  for (auto& pRun : apRuns) pRun->pStreamer->PlayContent(++nId, false);
  for (auto& pRun : apRuns) pRun->bDone.wait(false);
  nId = 0;
  for (auto& pRun : apRuns) pRun->pStreamer->StopContent(++nId);

  for (auto& pRun : apRuns) {
    const size_t nPerModule = pRun->nPacketsPerModule;
    const size_t nFirst = nPerModule;                  // first packet of module 1
    const size_t nLast = nLastModule * nPerModule;     // first packet of module nLastModule
    const uint64_t nCycle = pRun->anCounts[nLast] - pRun->anCounts[nFirst];
    // Between two packets of one module: the per-packet path without the cycle's own work.
    uint64_t nInModule = 0;
    size_t nGaps = 0;
    for (size_t i = nFirst; i < nLast; ++i) {
      if ((i + 1) % nPerModule == 0) continue;
      nInModule += pRun->anCounts[i + 1] - pRun->anCounts[i];
      ++nGaps;
    }
    const double dModules = static_cast<double>(nLastModule - 1);
    std::printf("  %-36s %-7s %-8s %7.0f %11.2f %12.3f\n", pRun->sName, pRun->bFastClock ? "fast" : "system",
                pRun->bLogger ? "yes" : "no", dModules,
                static_cast<double>(nCycle) / dModules,
                nGaps > 0 ? static_cast<double>(nInModule) / static_cast<double>(nGaps) : 0.0);
  }
}

std::unique_ptr<tAllocationRun> allocationRun(const char* sName, eBackEnd eKind, int32_t nInterval, bool bFast,
                                              bool bLogger = false) {
  auto pRun = std::make_unique<tAllocationRun>();
  pRun->bLogger = bLogger;
  pRun->sName = sName;
  pRun->eKind = eKind;
  pRun->nBurstInterval = nInterval;
  pRun->bFastClock = bFast;
  return pRun;
}

void allocationsInSteadyState(size_t nLastModule) {
  std::printf("Heap allocations of the send thread in steady state (no live data; logger: one of every level\n"
              "and an observer set)\n");
  std::printf("  %-36s %-7s %-8s %7s %11s %12s\n", "back end", "clock", "logger", "modules", "per module",
              "per packet");
  // The real clock, all back ends at once: the module period is the same 2 s for each.
  std::vector<std::unique_ptr<tAllocationRun>> apReal;
  apReal.push_back(allocationRun("mpeg (bursts every 100 ms)", eBackEnd::eMpeg, 100, false));
  apReal.push_back(allocationRun("mpeg (burst interval 0)", eBackEnd::eMpeg, 0, false));
  apReal.push_back(allocationRun("opentv", eBackEnd::eOpenTv, 0, false));
  apReal.push_back(allocationRun("vbi", eBackEnd::eVbi, 0, false));
  measureAllocations(apReal, nLastModule, nLastModule + 2);
  // The library's own share: on a clock whose sleeps allocate nothing.
  std::vector<std::unique_ptr<tAllocationRun>> apFast;
  apFast.push_back(allocationRun("mpeg (bursts every 100 ms)", eBackEnd::eMpeg, 100, true));
  apFast.push_back(allocationRun("mpeg (burst interval 0)", eBackEnd::eMpeg, 0, true));
  apFast.push_back(allocationRun("opentv", eBackEnd::eOpenTv, 0, true));
  apFast.push_back(allocationRun("vbi", eBackEnd::eVbi, 0, true));
  measureAllocations(apFast, 101, 103);
  // The same with a logger and an observer: formatting and events allocate nothing either.
  std::vector<std::unique_ptr<tAllocationRun>> apLogged;
  apLogged.push_back(allocationRun("mpeg (bursts every 100 ms)", eBackEnd::eMpeg, 100, true, true));
  apLogged.push_back(allocationRun("mpeg (burst interval 0)", eBackEnd::eMpeg, 0, true, true));
  apLogged.push_back(allocationRun("opentv", eBackEnd::eOpenTv, 0, true, true));
  apLogged.push_back(allocationRun("vbi", eBackEnd::eVbi, 0, true, true));
  measureAllocations(apLogged, 101, 103);
}

}  // namespace

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) {
  using namespace Brenlow::Streamer::Bench;
  bool bQuick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") {
      bQuick = true;
    } else {
      std::fprintf(stderr, "usage: bench_stop [--quick]\n");
      return 2;
    }
  }
  try {
    if (bQuick)
      stopAtRandomMoments(10, 2, 1);
    else
      stopAtRandomMoments(25, 8, 4);
    std::fflush(stdout);
    if (!stopOneAfterAnother(bQuick ? 50 : 1000)) return 1;
    std::fflush(stdout);
    allocationsInSteadyState(bQuick ? 2 : 5);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_stop: %s\n", error.what());
    return 1;
  }
  return 0;
}
