// Reading and rewriting the trigger of a module, as the send thread does once per module in
// segment mode, in each back end's geometry.

#include <benchmark/benchmark.h>

#include <vector>

#include "Streamer/Streamer.h"
#include "bench/productionFiles.h"

namespace Brenlow::Streamer::Bench {

namespace {

struct tGeometry {
  const char* sName;
  int32_t nPacketSize;
  int32_t nHeaderSize;
};

// MPEG-2 (trigger after the section header), VBI (after the line prefix), OpenTV (at 0, the
// whole 4096-byte module one packet).
constexpr tGeometry kGeometries[] = {{"mpeg", 188, 4}, {"vbi", 33, 5}, {"opentv", 4096, 0}};

std::vector<uint8_t> moduleOf(int64_t nGeometry, bool bWithTrigger) {
  std::vector<uint8_t> aModule;
  switch (nGeometry) {
    case 0: aModule = makeMpegModules(1, 10); break;
    case 1: aModule = makeVbiModules(1, 10); break;
    default: aModule = makeOpenTvModules(1, 4096); break;
  }
  if (!bWithTrigger)
    for (auto& nByte : aModule)
      if (nByte == 0xA7) nByte = 0;
  return aModule;
}

void BM_TriggerRead(benchmark::State& state) {
  const tGeometry& geometry = kGeometries[state.range(0)];
  const bool bWithTrigger = state.range(1) != 0;
  std::vector<uint8_t> aModule = moduleOf(state.range(0), bWithTrigger);
  // A module without a trigger reports it through the debug assertion; keep that quiet here.
  setDebugAssertHandler([](std::string_view) {});
  for (auto _ : state) {
    cTriggerAndModule trigger(aModule, geometry.nPacketSize, geometry.nHeaderSize);
    benchmark::DoNotOptimize(trigger.get_TriggerType());
  }
  setDebugAssertHandler(nullptr);
  state.SetLabel(std::string(geometry.sName) + (bWithTrigger ? "" : ", no trigger: whole first packet searched"));
}
BENCHMARK(BM_TriggerRead)->ArgNames({"geometry", "trigger"})->ArgsProduct({{0, 1, 2}, {1, 0}});

void BM_TriggerRewrite(benchmark::State& state) {
  const tGeometry& geometry = kGeometries[state.range(0)];
  std::vector<uint8_t> aModule = moduleOf(state.range(0), true);
  bool bFreeze = false;
  for (auto _ : state) {
    cTriggerAndModule trigger(aModule, geometry.nPacketSize, geometry.nHeaderSize);
    trigger.set_TriggerType(bFreeze ? eTriggerType_FREEZE_CLOCK : eTriggerType_TICK);
    bFreeze = !bFreeze;
    benchmark::ClobberMemory();
  }
  state.SetLabel(geometry.sName);
}
BENCHMARK(BM_TriggerRewrite)->ArgName("geometry")->DenseRange(0, 2);

}  // namespace

}  // namespace Brenlow::Streamer::Bench
