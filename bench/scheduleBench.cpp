// bench_schedule: N MPEG-2 streamers on the system clock, each playing its own production of
// 10-packet modules, beside N bare threads that sleep to absolute deadlines on the same cadence.
// Prints the lateness of every burst against its due time, early packets, drift and CPU time.
//
//   bench_schedule [--quick] [--n 1,100,1000] [--modules M] [--only streamers|bare]
//                  [--per-module] [--cold-fd-table]
//
// Each play opens its data file on its send thread. When the process's descriptor table has to
// grow while many threads run, the kernel holds every open until an RCU grace period has passed
// (tens of milliseconds), which would show here as a late start of the plays that open files
// then. A long-running host meets that once; so by default the table is grown beforehand, and
// --cold-fd-table leaves it as it is.

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/latencyStats.h"
#include "bench/productionFiles.h"

namespace Brenlow::Streamer::Bench {

namespace {

constexpr int64_t knPacketsPerModule = 10;
constexpr int64_t knModulePeriodNs = 2'000'000'000;
constexpr int64_t knBurstIntervalNs = 100'000'000;
constexpr int64_t knEarlyLimitNs = 1'000'000;
// The default burst size for a 10-packet module: (100 * 10) / 2000 + 1.
constexpr int64_t knPacketsPerBurst = (100 * knPacketsPerModule) / 2000 + 1;

int64_t dueNs(int64_t nStartNs, int64_t nModule, int64_t nBurst) {
  return nStartNs + nModule * knModulePeriodNs + nBurst * knBurstIntervalNs;
}

// One streamer's play and the time stamps of its packets, kept in storage made beforehand.
struct tStreamerRun {
  std::unique_ptr<cStreamerMpeg> pStreamer;
  std::vector<int64_t> anStamps;
  size_t nStamps = 0;  // written by the send thread only, read after it has ended
  int64_t nStartNs = 0;
};

// One bare thread's wake-up times.
struct tBareRun {
  std::vector<int64_t> anStamps;
  int64_t nStartNs = 0;
  int64_t nCpuNs = 0;
  std::thread thread;
};

void sleepUntil(int64_t nDeadlineNs) {
  timespec ts{};
  ts.tv_sec = nDeadlineNs / 1'000'000'000;
  ts.tv_nsec = nDeadlineNs % 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void bareThread(tBareRun& run, int64_t nModules) {
  size_t nIndex = 0;
  for (int64_t m = 0; m < nModules; ++m) {
    for (int64_t k = 0; k < knPacketsPerModule / knPacketsPerBurst; ++k) {
      sleepUntil(dueNs(run.nStartNs, m, k));
      run.anStamps[nIndex++] = monotonicNs();
    }
  }
  run.nCpuNs = threadCpuNs();
}

struct tLateness {
  std::vector<std::vector<int64_t>> aanByModule;
  std::vector<int64_t> anAll;
  std::vector<int64_t> anFirstModule;
  std::vector<int64_t> anSecondModule;
  std::vector<int64_t> anLastModule;
  size_t nEarly = 0;

  void add(int64_t nModule, int64_t nModules, int64_t nLate) {
    const auto nIndex = static_cast<size_t>(nModule);
    anAll.push_back(nLate);
    if (aanByModule.size() <= nIndex) aanByModule.resize(nIndex + 1);
    aanByModule[nIndex].push_back(nLate);
    if (nModule == 0) anFirstModule.push_back(nLate);
    if (nModule == 1) anSecondModule.push_back(nLate);
    if (nModule == nModules - 1) anLastModule.push_back(nLate);
  }
};

// Lateness of the first packet of each burst against a schedule from nBaseNs; early counts every
// packet. nFirst 1 leaves out the packet that is the base itself.
void addStreamerLateness(const tStreamerRun& run, int64_t nBaseNs, size_t nFirst, int64_t nModules,
                         tLateness& out) {
  for (size_t i = nFirst; i < run.nStamps; ++i) {
    const auto nModule = static_cast<int64_t>(i) / knPacketsPerModule;
    const auto nInModule = static_cast<int64_t>(i) % knPacketsPerModule;
    const int64_t nLate = run.anStamps[i] - dueNs(nBaseNs, nModule, nInModule / knPacketsPerBurst);
    if (nLate < -knEarlyLimitNs) ++out.nEarly;
    if (nInModule % knPacketsPerBurst != 0) continue;
    out.add(nModule, nModules, nLate);
  }
}

void addBareLateness(const tBareRun& run, int64_t nModules, tLateness& out) {
  const int64_t nBursts = knPacketsPerModule / knPacketsPerBurst;
  for (size_t i = 0; i < run.anStamps.size(); ++i) {
    const auto nModule = static_cast<int64_t>(i) / nBursts;
    const int64_t nLate = run.anStamps[i] - dueNs(run.nStartNs, nModule, static_cast<int64_t>(i) % nBursts);
    if (nLate < -knEarlyLimitNs) ++out.nEarly;
    out.add(nModule, nModules, nLate);
  }
}

void printRow(const char* sName, tLateness& lateness, double dCpuFraction) {
  const tSummary all = summarize(lateness.anAll);
  std::printf("  %-13s %9zu %9s %9s %9s %9s %9zu %9.2f%%\n", sName, all.nCount, msText(all.nMin).c_str(),
              msText(all.nP50).c_str(), msText(all.nP99).c_str(), msText(all.nMax).c_str(), lateness.nEarly,
              dCpuFraction * 100.0);
}

// p50 and p99 of the first, the second and the last module.
std::string driftText(tLateness& lateness) {
  const tSummary first = summarize(lateness.anFirstModule);
  const tSummary second = summarize(lateness.anSecondModule);
  const tSummary last = summarize(lateness.anLastModule);
  return "p50 " + msText(first.nP50) + " / " + msText(second.nP50) + " / " + msText(last.nP50) + ", p99 " +
         msText(first.nP99) + " / " + msText(second.nP99) + " / " + msText(last.nP99);
}

// Room for n plays' descriptors and the descriptor table grown to hold them.
void prepareDescriptors(size_t n, bool bGrowTable) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t nNeeded = static_cast<rlim_t>(2 * n + 256);
  if (limit.rlim_cur < nNeeded && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min(limit.rlim_max, nNeeded);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (!bGrowTable) return;
  // The table never shrinks, so one descriptor at a high number keeps it large after it closes.
  const int nFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nFd < 0) return;
  const auto nHigh = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, nNeeded));
  if (::dup2(nFd, nHigh) >= 0) ::close(nHigh);
  ::close(nFd);
}

struct tOptions {
  bool bStreamers = true;
  bool bBare = true;
  bool bPerModule = false;
};

void printPerModule(const char* sName, tLateness& lateness) {
  std::printf("  %s p50 / p99 by module (ms):", sName);
  for (auto& anModule : lateness.aanByModule) {
    const tSummary s = summarize(anModule);
    std::printf(" %s/%s", msText(s.nP50).c_str(), msText(s.nP99).c_str());
  }
  std::printf("\n");
}

// One run of n streamers and n bare threads; false when a play did not deliver all its packets.
bool runOnce(size_t n, int64_t nModules, const tOptions& options) {
  cBenchDir dir;
  const std::vector<uint8_t> aModules = makeMpegModules(static_cast<size_t>(nModules), knPacketsPerModule);
  const std::string sConfig = staticConfig(knPacketsPerModule * knMpegPacket);
  const auto nPackets = static_cast<size_t>(nModules * knPacketsPerModule);

  const size_t nStreamers = options.bStreamers ? n : 0;
  const size_t nBare = options.bBare ? n : 0;
  std::vector<tStreamerRun> aStreamers(nStreamers);
  std::vector<tBareRun> aBare(nBare);
  for (size_t i = 0; i < nBare; ++i) aBare[i].anStamps.assign(nPackets / knPacketsPerBurst, 0);
  for (size_t i = 0; i < nStreamers; ++i) {
    const auto nId = static_cast<int32_t>(i + 1);
    writeProduction(dir.Path(), nId, ".mpeg", sConfig, aModules);
    tStreamerRun& run = aStreamers[i];
    run.anStamps.assign(nPackets, 0);
    run.pStreamer = std::make_unique<cStreamerMpeg>();
    run.pStreamer->m_delegateSendPacketToOutput = [pRun = &run](std::span<const uint8_t>) {
      const int64_t nNow = monotonicNs();
      if (pRun->nStamps < pRun->anStamps.size()) pRun->anStamps[pRun->nStamps++] = nNow;
    };
    run.pStreamer->SetContentDirectory(nId, dir.Text());
    run.pStreamer->CueContent(nId);
  }

  const int64_t nCpuStart = processCpuNs();
  const int64_t nMainCpuStart = threadCpuNs();
  const int64_t nWallStart = monotonicNs();
  // Interleaved, so that both kinds start at the same moments and share the machine alike.
  for (size_t i = 0; i < n; ++i) {
    if (i < nStreamers) {
      aStreamers[i].nStartNs = monotonicNs();
      aStreamers[i].pStreamer->PlayContent(static_cast<int32_t>(i + 1), false);
    }
    if (i < nBare) {
      aBare[i].nStartNs = monotonicNs();
      aBare[i].thread = std::thread(bareThread, std::ref(aBare[i]), nModules);
    }
  }
  for (auto& bare : aBare) bare.thread.join();
  // Each play ends by itself after its last module; give a late one a generous margin.
  const int64_t nGiveUp = monotonicNs() + 20'000'000'000;
  for (auto& run : aStreamers)
    while (run.pStreamer->get_IsPlaying() && monotonicNs() < nGiveUp) sleepUntil(monotonicNs() + 10'000'000);
  const int64_t nWallNs = monotonicNs() - nWallStart;
  const int64_t nMainCpuNs = threadCpuNs() - nMainCpuStart;
  const int64_t nCpuNs = processCpuNs() - nCpuStart;

  bool bComplete = true;
  tLateness streamerLateness;
  tLateness streamerFromPlay;
  std::vector<int64_t> anStartDelay;
  tLateness bareLateness;
  int64_t nBareCpuNs = 0;
  for (size_t i = 0; i < nStreamers; ++i) {
    aStreamers[i].pStreamer->StopContent(static_cast<int32_t>(i + 1));
    if (aStreamers[i].nStamps != nPackets) {
      bComplete = false;
      continue;
    }
    // The play's own schedule starts with its first packet; the time from the call to that
    // packet is the start delay, shown apart and also in a schedule counted from the call.
    addStreamerLateness(aStreamers[i], aStreamers[i].anStamps[0], 1, nModules, streamerLateness);
    addStreamerLateness(aStreamers[i], aStreamers[i].nStartNs, 0, nModules, streamerFromPlay);
    anStartDelay.push_back(aStreamers[i].anStamps[0] - aStreamers[i].nStartNs);
  }
  for (size_t i = 0; i < nBare; ++i) {
    addBareLateness(aBare[i], nModules, bareLateness);
    nBareCpuNs += aBare[i].nCpuNs;
  }
  // What the process spent beyond the bare threads and this thread is the streamers' share.
  const double dWall = static_cast<double>(nWallNs);
  const double dStreamerCpu = static_cast<double>(nCpuNs - nBareCpuNs - nMainCpuNs) / dWall;
  const double dBareCpu = static_cast<double>(nBareCpuNs) / dWall;

  std::printf("N = %zu: %zu streamers and %zu bare threads, %lld modules of %lld packets each, "
              "bursts every 100 ms, %.1f s\n",
              n, nStreamers, nBare, static_cast<long long>(nModules), static_cast<long long>(knPacketsPerModule), dWall / 1e9);
  std::printf("  %-13s %9s %9s %9s %9s %9s %9s %10s\n", "lateness", "bursts", "min ms", "p50 ms", "p99 ms",
              "max ms", "early>1ms", "cpu/core");
  const tSummary streamerP99 = summarize(streamerLateness.anAll);
  const tSummary bareP99 = summarize(bareLateness.anAll);
  if (nStreamers > 0) printRow("streamers", streamerLateness, dStreamerCpu);
  if (nBare > 0) printRow("bare threads", bareLateness, dBareCpu);
  if (nStreamers > 0) {
    printRow("streamers*", streamerFromPlay, dStreamerCpu);
    const tSummary delay = summarize(anStartDelay);
    std::printf("  * due times counted from the PlayContent call instead of the first packet; start delay "
                "(call to first packet) p50 %s, p99 %s, max %s ms\n",
                msText(delay.nP50).c_str(), msText(delay.nP99).c_str(), msText(delay.nMax).c_str());
  }
  if (nStreamers > 0)
    std::printf("  drift, modules first / second / last: streamers %s ms\n", driftText(streamerLateness).c_str());
  if (nBare > 0)
    std::printf("  drift, modules first / second / last: bare      %s ms\n", driftText(bareLateness).c_str());
  if (options.bPerModule && nStreamers > 0) printPerModule("streamers", streamerLateness);
  if (options.bPerModule && nBare > 0) printPerModule("bare threads", bareLateness);
  if (nStreamers > 0 && nBare > 0 && bareP99.nP99 > 0) {
    if (streamerP99.nP99 > 0)
      std::printf("  p99 ratio streamers / bare threads: %.2f\n",
                  static_cast<double>(streamerP99.nP99) / static_cast<double>(bareP99.nP99));
    else
      std::printf("  p99 ratio streamers / bare threads: none, the streamers' p99 is early\n");
  }
  std::printf("  process cpu %.2f%% of one core (this thread %.2f%%)\n", static_cast<double>(nCpuNs) / dWall * 100.0,
              static_cast<double>(nMainCpuNs) / dWall * 100.0);
  if (!bComplete) std::printf("  FAILED: a play did not send all of its %zu packets\n", nPackets);
  std::fflush(stdout);
  return bComplete;
}

std::vector<size_t> parseList(const char* sText) {
  std::vector<size_t> anValues;
  for (const char* p = sText; *p != '\0';) {
    char* pEnd = nullptr;
    anValues.push_back(std::strtoul(p, &pEnd, 10));
    p = *pEnd == ',' ? pEnd + 1 : pEnd;
    if (pEnd == p && *p != '\0') break;
  }
  return anValues;
}

}  // namespace

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) {
  using namespace Brenlow::Streamer::Bench;
  std::vector<size_t> anCounts = {1, 100, 1000};
  int64_t nModules = 10;
  tOptions options;
  bool bGrowTable = true;
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if (sArg == "--quick") {
      anCounts = {1, 10};
      nModules = 3;
    } else if (sArg == "--n" && i + 1 < argc) {
      anCounts = parseList(argv[++i]);
    } else if (sArg == "--modules" && i + 1 < argc) {
      nModules = std::max(1L, std::strtol(argv[++i], nullptr, 10));
    } else if (sArg == "--only" && i + 1 < argc && (argv[i + 1] == std::string("streamers") ||
                                                    argv[i + 1] == std::string("bare"))) {
      options.bStreamers = argv[++i] == std::string("streamers");
      options.bBare = !options.bStreamers;
    } else if (sArg == "--per-module") {
      options.bPerModule = true;
    } else if (sArg == "--cold-fd-table") {
      bGrowTable = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench_schedule [--quick] [--n 1,100,1000] [--modules M] [--only streamers|bare] "
                   "[--per-module] [--cold-fd-table]\n");
      return 2;
    }
  }
  bool bOk = true;
  try {
    prepareDescriptors(*std::max_element(anCounts.begin(), anCounts.end()), bGrowTable);
    std::printf("descriptor table %s\n", bGrowTable ? "grown beforehand" : "left cold (--cold-fd-table)");
    for (size_t n : anCounts)
      if (n > 0) bOk = runOnce(n, nModules, options) && bOk;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_schedule: %s\n", error.what());
    return 1;
  }
  return bOk ? 0 : 1;
}
