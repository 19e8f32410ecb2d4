// Cueing a production with a long segment list.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/productionFiles.h"

namespace Brenlow::Streamer::Bench {

namespace {

// A logger that only counts, so the cost measured is the library's own formatting.
class cCountingLogger final : public IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel, const std::string& sMessage) override {
    m_nLines.fetch_add(1, std::memory_order_relaxed);
    m_nBytes.fetch_add(sMessage.size(), std::memory_order_relaxed);
  }
  uint64_t get_Lines() const noexcept { return m_nLines.load(); }

private:
  std::atomic<uint64_t> m_nLines{0};
  std::atomic<uint64_t> m_nBytes{0};
};

// nDurations segment durations spread over nLines "segmentDurations" lines.
std::string segmentedConfig(int64_t nDurations, int64_t nLines) {
  std::string sConfig = staticConfig(1880);
  // Integer division drops a remainder, so nDurations should be a multiple of nLines; 10,000 over
  // 100 lines gives 100 per line.
  const int64_t nPerLine = nDurations / nLines;
  for (int64_t nLine = 0; nLine < nLines; ++nLine) {
    sConfig += "segmentDurations: ";
    for (int64_t i = 0; i < nPerLine; ++i) {
      if (i > 0) sConfig += ", ";
      // Values count up from 10,000 across line breaks and wrap after 50,000 entries. With 100 per
      // line, nLine 2 and i 5 give 10,000 + 205 = 10,205.
      sConfig += std::to_string(10'000 + (nLine * nPerLine + i) % 50'000);
    }
    sConfig += "\n";
  }
  return sConfig;
}

void BM_CueLongSegmentList(benchmark::State& state) {
  const int64_t nDurations = state.range(0);
  const int64_t nLines = state.range(1);
  const bool bLogger = state.range(2) != 0;
  cBenchDir dir;
  writeProduction(dir.Path(), 1, ".mpeg", segmentedConfig(nDurations, nLines), makeMpegModules(1, 10));
  cStreamerMpeg streamer;
  auto pLogger = std::make_shared<cCountingLogger>();
  streamer.SetContentDirectory(1, dir.Text());
  if (bLogger) streamer.set_Logger(pLogger);
  // Only the cueing is timed; the folder, the production and the logger are set up once before,
  // and the same streamer cues the same content in each iteration.
  for (auto _ : state) streamer.CueContent(1);
  // Counts durations as items, so the reported rate is segment durations per second, not cues.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nDurations);
  if (bLogger)
    state.counters["log_lines_per_cue"] =
        static_cast<double>(pLogger->get_Lines()) / static_cast<double>(state.iterations());
  // The logger's count runs on over all iterations, so the counter above divides it to get the
  // lines of one cue.
  state.SetLabel(std::string(bLogger ? "counting logger" : "no logger") + ", " + std::to_string(nLines) +
                 (nLines == 1 ? " line" : " lines"));
}
// The total stays at 10,000 durations in all four runs, so they differ only in how the list is
// split into lines and in whether a logger is attached.
BENCHMARK(BM_CueLongSegmentList)
    ->ArgNames({"durations", "lines", "logger"})
    ->Args({10'000, 1, 0})
    ->Args({10'000, 1, 1})
    ->Args({10'000, 100, 0})
    ->Args({10'000, 100, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Brenlow::Streamer::Bench
