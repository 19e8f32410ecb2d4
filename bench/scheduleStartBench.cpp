// bench_schedule_start: how close to its start a hard start's first module leaves. N channels
// (each a channel core and its schedule player, as `serve` runs them) on the system clock, each
// with R hard starts that cut what plays (the filler, then the entry before), beside N bare
// threads that sleep to the same instants with clock_nanosleep(TIMER_ABSTIME) in the same run.
// A channel's offset is when the first packet of its entry's first module reached the output,
// against the start; a bare thread's, when it woke against the instant.
//
//   bench_schedule_start [--quick] [--n N] [--rounds R]
//
// By default 100 channels and one round: 100 hard starts. The starts of one round are spread
// 13 ms apart over the channels, so that the bare threads and the channels wake as often, and
// not all at one instant.

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/latencyStats.h"
#include "bench/productionFiles.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/channel/cSchedulePlayer.h"

namespace Brenlow::Streamer::Bench {

namespace {

using namespace std::chrono_literals;
using Tool::cSchedulePlayer;
using Tool::Schedule::cScheduleEntry;

constexpr auto kRoundPeriod = 6s;    // each entry plays three modules: the next round cuts it
constexpr auto kSpacing = 13ms;      // between the channels' starts in a round
constexpr auto kFirstStart = 8s;     // after the set-up, so that every channel plays its filler first

// One channel: its core, its player, and the offsets of its starts as the player tells them.
class cBenchChannel final : public Tool::IChannelListener, public Tool::IScheduleListener {
public:
  cBenchChannel(const std::string& sName, const std::shared_ptr<cClock>& pClock, Tool::cSchedulePlayerSettings settings) {
    Tool::cChannelSettings channel;
    channel.sName = sName;
    channel.eKind = Tool::eBackend::eMpeg;
    channel.output.sTarget = "/dev/null";
    channel.output.bPsi = false;
    m_pCore = std::make_unique<Tool::cChannelCore>(channel, pClock, *this, nullptr);
    m_pPlayer = std::make_unique<cSchedulePlayer>(*m_pCore, *this, std::move(settings));
  }
  // The player closed, then the core shut down: the core's last events still find the player.
  ~cBenchChannel() override {
    m_pPlayer->Close();
    m_pCore->Shutdown();
    m_pPlayer.reset();
    m_pCore.reset();
  }

  void Start(std::vector<cScheduleEntry> aEntries) { m_pPlayer->Start(std::move(aEntries)); }
  std::vector<int64_t> Offsets() const {
    std::scoped_lock lock(m_mutex);
    return m_anOffsetsNs;
  }

  void OnModuleOnAir(const cModuleOnAir& module, const Tool::cStreamPosition& position) override {
    m_pPlayer->OnModuleOnAir(module, position);
  }
  void OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string&) override { m_pPlayer->OnPlayEnded(eEnd); }
  void OnCommand(const Tool::cChannelCommand& command, const Tool::cCommandSource& source,
                 const std::string& sRefusal) override {
    m_pPlayer->OnCommand(command, source, sRefusal);
  }
  void OnScheduleAction(const Tool::cScheduleAction& action) override {
    if (action.eAction != Tool::cScheduleAction::eWhat::eStarted || !action.offset) return;
    std::scoped_lock lock(m_mutex);
    m_anOffsetsNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(*action.offset).count());
  }
  void OnEntryState(const cScheduleEntry&) override {}

private:
  mutable std::mutex m_mutex;
  std::vector<int64_t> m_anOffsetsNs;  // guarded by m_mutex
  std::unique_ptr<Tool::cChannelCore> m_pCore;
  std::unique_ptr<cSchedulePlayer> m_pPlayer;  // last: it goes first
};

int64_t realtimeNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A bare thread: wakes at each instant (CLOCK_MONOTONIC, absolute) and keeps how late it woke.
void bareThread(std::vector<int64_t> anDueMonotonicNs, std::vector<int64_t>& anLatenessNs) {
  for (const int64_t nDue : anDueMonotonicNs) {
    const timespec due{static_cast<time_t>(nDue / 1'000'000'000), static_cast<long>(nDue % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
    anLatenessNs.push_back(monotonicNs() - nDue);
  }
}

void print(const char* sWhat, std::vector<int64_t> anSamples) {
  const tSummary summary = summarize(anSamples);
  std::printf("%-34s n=%zu  p50 %s ms  p99 %s ms  max %s ms  min %s ms\n", sWhat, summary.nCount,
              msText(summary.nP50).c_str(), msText(summary.nP99).c_str(), msText(summary.nMax).c_str(),
              msText(summary.nMin).c_str());
}

int run(size_t nChannels, size_t nRounds) {
  const cBenchDir dir;
  // Every channel's own productions: the filler (long), and the two contents its entries alternate.
  for (size_t n = 0; n < nChannels; ++n) {
    const auto channelDir = dir.Path() / std::to_string(n);
    for (const char* sContent : {"filler", "a", "b"}) std::filesystem::create_directories(channelDir / sContent);
    writeBackEndProduction(eBackEnd::eMpeg, channelDir / "filler", 9, 600);
    writeBackEndProduction(eBackEnd::eMpeg, channelDir / "a", 1, 3);
    writeBackEndProduction(eBackEnd::eMpeg, channelDir / "b", 2, 3);
  }
  const auto pClock = std::make_shared<cSystemClock>();
  const auto wallNow = [] { return std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()); };
  const tUtcTime dtFirst = std::chrono::ceil<std::chrono::seconds>(wallNow()) + kFirstStart;

  std::vector<std::unique_ptr<cBenchChannel>> apChannels;
  std::vector<std::vector<int64_t>> aanBareDue(nChannels);
  // The wall clock's instants on the monotonic clock, for the bare threads.
  const int64_t nRealToMonotonicNs = monotonicNs() - realtimeNs();
  for (size_t n = 0; n < nChannels; ++n) {
    const auto channelDir = dir.Path() / std::to_string(n);
    Tool::cSchedulePlayerSettings settings;
    settings.filler = Tool::Schedule::cScheduleFiller{(channelDir / "filler").string(), 9, 0};
    auto pChannel = std::make_unique<cBenchChannel>("b" + std::to_string(n), pClock, settings);
    std::vector<cScheduleEntry> aEntries;
    for (size_t r = 0; r < nRounds; ++r) {
      cScheduleEntry entry;
      entry.sId = "r" + std::to_string(r);
      entry.dtStart = dtFirst + kRoundPeriod * static_cast<int64_t>(r) + kSpacing * static_cast<int64_t>(n);
      entry.eMode = Tool::Schedule::eStartMode::HARD;
      entry.sDir = (channelDir / (r % 2 == 0 ? "a" : "b")).string();
      entry.nPlaytime = r % 2 == 0 ? 1 : 2;
      entry.nModules = 3;
      aanBareDue[n].push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(entry.dtStart.time_since_epoch()).count() +
          nRealToMonotonicNs);
      aEntries.push_back(std::move(entry));
    }
    pChannel->Start(std::move(aEntries));
    apChannels.push_back(std::move(pChannel));
  }

  std::vector<std::vector<int64_t>> aanBare(nChannels);
  {
    std::vector<std::jthread> threads;
    for (size_t n = 0; n < nChannels; ++n)
      threads.emplace_back([&, n] { bareThread(aanBareDue[n], aanBare[n]); });
  }
  // The last start's first module has left by now; then a little more for its event.
  const tUtcTime dtEnd = dtFirst + kRoundPeriod * static_cast<int64_t>(nRounds) + kSpacing * static_cast<int64_t>(nChannels);
  while (wallNow() < dtEnd) std::this_thread::sleep_for(100ms);

  std::vector<int64_t> anChannels, anBare;
  for (size_t n = 0; n < nChannels; ++n) {
    const std::vector<int64_t> anOffsets = apChannels[n]->Offsets();
    anChannels.insert(anChannels.end(), anOffsets.begin(), anOffsets.end());
    anBare.insert(anBare.end(), aanBare[n].begin(), aanBare[n].end());
  }
  apChannels.clear();
  std::printf("%zu channels, %zu hard start(s) each, spread %lld ms apart; the filler cut by the first\n", nChannels,
              nRounds, static_cast<long long>(kSpacing.count()));
  print("hard start, first packet - start", anChannels);
  print("bare thread, wake-up - instant", anBare);
  std::vector<int64_t> anChannelsSorted = anChannels, anBareSorted = anBare;
  const tSummary channels = summarize(anChannelsSorted), bare = summarize(anBareSorted);
  const double dRatio = bare.nP99 > 0 ? static_cast<double>(channels.nP99) / static_cast<double>(bare.nP99) : 0.0;
  std::printf("p99 ratio %.2f (target at most 1.50: %s); every start within one burst interval (100 ms): %s\n",
              dRatio, dRatio <= 1.5 ? "met" : "not met", channels.nMax <= 100'000'000 ? "yes" : "no");
  if (anChannels.size() != nChannels * nRounds) {
    std::fprintf(stderr, "bench_schedule_start: %zu of %zu starts were reported\n", anChannels.size(),
                 nChannels * nRounds);
    return 1;
  }
  return 0;
}

}  // namespace

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) {
  size_t nChannels = 100;
  size_t nRounds = 1;
  for (int n = 1; n < argc; ++n) {
    const std::string sArgument = argv[n];
    if (sArgument == "--quick") {
      nChannels = 10;
      nRounds = 1;
    } else if (sArgument == "--n" && n + 1 < argc) {
      nChannels = std::strtoul(argv[++n], nullptr, 10);
    } else if (sArgument == "--rounds" && n + 1 < argc) {
      nRounds = std::strtoul(argv[++n], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: bench_schedule_start [--quick] [--n N] [--rounds R]\n");
      return 2;
    }
  }
  if (nChannels == 0 || nRounds == 0) return 2;
  return Brenlow::Streamer::Bench::run(nChannels, nRounds);
}
