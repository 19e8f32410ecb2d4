// Packetising of each back end with pacing off, beside a loop that only copies the packets and
// calls the same callback.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/cExposedBackEnd.h"
#include "bench/packetSink.h"
#include "bench/productionFiles.h"

namespace Brenlow::Streamer::Bench {

namespace {

// Indexed by the "header" benchmark argument. Entries 1 to 3 serve both as XML element names and
// as labels; entry 0 only holds the place, since kind 0 is handled apart in both uses.
const char* const kHeaderKinds[] = {"", "PreparedStreamExceptPid", "ElementaryStream", "PrivateSection"};

// Kind 0 gives a null pointer, the case without a header description. The other kinds describe the
// packets that makeMpegModules writes: PID 8179 is its 0x1FF3 and tableId 131 is its 0x83, so
// changing one side means changing the other.
std::shared_ptr<cMpegHeaderInfo> headerInfo(int64_t nKind) {
  if (nKind == 0) return nullptr;
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  const std::string sType = kHeaderKinds[nKind];
  const std::string sTableId = sType == "PrivateSection" ? " tableId=\"131\"" : "";
  pInfo->set_MpegHeaderInfoString("<Root><ProgramStream><PATEntry><PMT><" + sType + " PID=\"8179\"" + sTableId +
                                  "/></PMT></PATEntry></ProgramStream></Root>");
  return pInfo;
}

// The baseline for BM_MpegPacketising: the same module bytes, packet size and callback, with a
// plain memcpy in place of the back end. What the streamer costs beyond this is its own work.
void BM_CopyLoopReference(benchmark::State& state) {
  const auto nPackets = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> aModule = makeMpegModules(1, nPackets);
  std::array<uint8_t, knMpegPacket> aPacket{};
  tPacketSink sink;
  // Held in the same delegate type that the streamers are given, so both sides pay for the same
  // kind of indirect call.
  const SendPacketToOutputDelegate callback = sinkCallback(sink);
  for (auto _ : state) {
    for (size_t nOffset = 0; nOffset < aModule.size(); nOffset += knMpegPacket) {
      std::memcpy(aPacket.data(), aModule.data() + nOffset, knMpegPacket);
      callback(aPacket);
    }
    // Makes the compiler treat memory as observed after each pass, so the copies cannot be dropped
    // or merged across iterations.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.nCheck);
  setPacketCounters(state, static_cast<int64_t>(nPackets), knMpegPacket);
}
BENCHMARK(BM_CopyLoopReference)->ArgName("packets")->Arg(10)->Arg(100);

// Burst interval 0: every packet goes out at once, so this is the cost of cutting, rewriting
// and handing on alone.
void BM_MpegPacketising(benchmark::State& state) {
  const int64_t nKind = state.range(0);
  const auto nPackets = static_cast<size_t>(state.range(1));
  const std::vector<uint8_t> aModule = makeMpegModules(1, nPackets);
  // Allocated once outside the timed loop, so that no allocation for it enters the per-packet
  // figure.
  std::vector<uint8_t> aPacketBuffer(knMpegPacket);
  tPacketSink sink;
  cExposedBackEnd<cStreamerMpeg> streamer(188, 0);
  streamer.m_delegateSendPacketToOutput = sinkCallback(sink);
  streamer.set_MpegHeaderInfo(headerInfo(nKind));
  for (auto _ : state) {
    streamer.platformSendModule(aModule, aPacketBuffer);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.nCheck);
  state.SetLabel(nKind == 0 ? "no header description" : kHeaderKinds[nKind]);
  setPacketCounters(state, static_cast<int64_t>(nPackets), knMpegPacket);
}
BENCHMARK(BM_MpegPacketising)
    ->ArgNames({"header", "packets"})
    ->ArgsProduct({{0, 1, 2, 3}, {10, 100}});

// A module counts as a single packet here, so the buffer is as large as the module and the
// counters take 1 packet of module_bytes per iteration.
void BM_OpenTvPacketising(benchmark::State& state) {
  const auto nModuleSize = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> aModule = makeOpenTvModules(1, nModuleSize);
  std::vector<uint8_t> aPacketBuffer(nModuleSize);
  tPacketSink sink;
  cExposedBackEnd<cStreamerOpen> streamer;
  streamer.m_delegateSendPacketToOutput = sinkCallback(sink);
  for (auto _ : state) {
    streamer.platformSendModule(aModule, aPacketBuffer);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.nCheck);
  setPacketCounters(state, 1, state.range(0));
}
BENCHMARK(BM_OpenTvPacketising)->ArgName("module_bytes")->Arg(4096);

// The VBI send reads the line count of the current production, so the production is cued and
// played paused: the send thread waits for a resume that never comes while this thread sends.
void BM_VbiPacketising(benchmark::State& state) {
  const auto nLines = static_cast<size_t>(state.range(0));
  cBenchDir dir;
  const std::vector<uint8_t> aModules = makeVbiModules(1, nLines);
  writeProduction(dir.Path(), 1, ".vbi", staticConfig(nLines * knVbiLine), aModules);
  std::vector<uint8_t> aPacketBuffer(knVbiLine);
  // Declared before the streamer, whose callback refers to it, so it is destroyed after the
  // streamer.
  tPacketSink sink;
  cExposedBackEnd<cStreamerVbi> streamer;
  streamer.m_delegateSendPacketToOutput = sinkCallback(sink);
  streamer.SetContentDirectory(1, dir.Text());
  streamer.CueContent(1);
  streamer.PlayContent(1, true);
  for (auto _ : state) {
    streamer.platformSendModule(aModules, aPacketBuffer);
    benchmark::ClobberMemory();
  }
  streamer.StopContent(1);
  benchmark::DoNotOptimize(sink.nCheck);
  // With 10 data lines the label reads "10 data lines + 50 blank"; the min keeps the unsigned
  // subtraction from wrapping above 60.
  state.SetLabel(std::to_string(nLines) + " data lines + " + std::to_string(60 - std::min<size_t>(nLines, 60)) +
                 " blank");
  // Blank lines go out as packets too, so the count is the fixed number of lines per module, not
  // nLines. That keeps per_packet comparable between the two arguments.
  setPacketCounters(state, cStreamerVbi::smk_nLinesPerModule, knVbiLine);
}
BENCHMARK(BM_VbiPacketising)->ArgName("data_lines")->Arg(10)->Arg(60);

}  // namespace

}  // namespace Brenlow::Streamer::Bench
