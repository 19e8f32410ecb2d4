// A whole play through the send thread on a clock whose sleeps return at once: the per-module
// cost of the send loop (file read, pacing, logging calls) on top of the back end's send.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/productionFiles.h"
#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Bench {

namespace {

constexpr size_t knModules = 200;

std::unique_ptr<cStreamer> makeStreamer(int64_t nCase) {
  switch (nCase) {
    case 0: return std::make_unique<cStreamerMpeg>(188, 0);
    case 1: return std::make_unique<cStreamerMpeg>();
    case 2: return std::make_unique<cStreamerOpen>();
    default: return std::make_unique<cStreamerVbi>();
  }
}

eBackEnd backEndOf(int64_t nCase) {
  return nCase <= 1 ? eBackEnd::eMpeg : nCase == 2 ? eBackEnd::eOpenTv : eBackEnd::eVbi;
}

void BM_FullPlay(benchmark::State& state) {
  const int64_t nCase = state.range(0);
  const eBackEnd eKind = backEndOf(nCase);
  cBenchDir dir;
  writeBackEndProduction(eKind, dir.Path(), 1, knModules);
  const uint64_t nPacketsPerModule = eKind == eBackEnd::eMpeg ? 10 : eKind == eBackEnd::eOpenTv ? 1 : 60;
  const uint64_t nPacketsPerPlay = knModules * nPacketsPerModule;

  std::unique_ptr<cStreamer> pStreamer = makeStreamer(nCase);
  auto pClock = std::make_shared<Tool::cFastClock>(std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now()));
  pStreamer->set_Clock(pClock);
  std::atomic<uint64_t> nPackets{0};
  // Only the last packet wakes the waiting thread: a wake per packet would cost a system call each.
  pStreamer->m_delegateSendPacketToOutput = [&nPackets, nPacketsPerPlay](std::span<const uint8_t>) {
    if (nPackets.fetch_add(1, std::memory_order_acq_rel) + 1 == nPacketsPerPlay) nPackets.notify_all();
  };
  pStreamer->SetContentDirectory(1, dir.Text());
  pStreamer->CueContent(1);
  for (auto _ : state) {
    nPackets.store(0);
    pStreamer->PlayContent(1, false);
    for (uint64_t n = nPackets.load(std::memory_order_acquire); n < nPacketsPerPlay;
         n = nPackets.load(std::memory_order_acquire))
      nPackets.wait(n);
    pStreamer->StopContent(1);
  }
  const auto nIterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nPacketsPerPlay));
  state.counters["per_module"] =
      benchmark::Counter(nIterations * knModules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  static const char* const kNames[] = {"mpeg interval 0", "mpeg interval 100 (bursts slept on the fast clock)",
                                       "opentv", "vbi"};
  state.SetLabel(kNames[nCase]);
}
BENCHMARK(BM_FullPlay)->ArgName("backend")->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The time-of-day text of the pacing log line, which the send loop builds once per module
// whether a logger is set or not.
void BM_TimeOfDayText(benchmark::State& state) {
  tUtcTime dtTime = std::chrono::floor<tUtcTicks>(std::chrono::system_clock::now());
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeOfDayText(dtTime));
    dtTime += tUtcTicks(20'000'001);
  }
}
BENCHMARK(BM_TimeOfDayText);

}  // namespace

}  // namespace Brenlow::Streamer::Bench
