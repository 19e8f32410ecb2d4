// The packet rate of `ffmpeg -c copy -f mpegts` remuxing a transport stream, beside the MPEG-2
// back end's rate over the very same packets. Needs ffmpeg on the path; skipped without it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/cBenchDir.h"
#include "bench/cExposedBackEnd.h"
#include "bench/latencyStats.h"
#include "bench/packetSink.h"
#include "bench/productionFiles.h"

namespace Brenlow::Streamer::Bench {

namespace {

// MPEG-1 layer II audio at 384 kbit/s: about 287 packets a second of stream. Two lengths, so
// that ffmpeg's start-up and probing fall out of the difference.
constexpr int knLongSeconds = 1200;
constexpr int knShortSeconds = 300;

bool run(const std::string& sCommand) { return std::system(sCommand.c_str()) == 0; }

// The input stream, made once per process by ffmpeg itself so that it is a valid stream to remux.
struct tInput {
  cBenchDir dir;
  std::string sStream;
  std::string sShortStream;
  bool bReady = false;
};

tInput& input() {
  static tInput in;
  if (in.bReady) return in;
  if (!run("command -v ffmpeg > /dev/null 2>&1")) return in;
  in.sStream = (in.dir.Path() / "in.ts").string();
  in.sShortStream = (in.dir.Path() / "short.ts").string();
  const std::string sMake = "ffmpeg -nostdin -hide_banner -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                            "-c:a mp2 -b:a 384k -f mpegts -y ";
  in.bReady = run(sMake + "-t " + std::to_string(knLongSeconds) + " " + in.sStream) &&
              run(sMake + "-t " + std::to_string(knShortSeconds) + " " + in.sShortStream);
  return in;
}

std::string remuxCommand(const std::string& sStream) {
  return "ffmpeg -nostdin -hide_banner -v error -i " + sStream + " -map 0 -c copy -f mpegts -y /dev/null";
}

int64_t timedRun(const std::string& sCommand) {
  const int64_t nStart = monotonicNs();
  return run(sCommand) ? monotonicNs() - nStart : -1;
}

std::vector<uint8_t> readAll(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Best of a few passes of the back end over the stream in 10-packet modules, in packets per second.
double streamerPacketRate(const std::vector<uint8_t>& aStream) {
  tPacketSink sink;
  cExposedBackEnd<cStreamerMpeg> streamer(188, 0);
  streamer.m_delegateSendPacketToOutput = sinkCallback(sink);
  auto pHeader = std::make_shared<cMpegHeaderInfo>();
  pHeader->set_MpegHeaderInfoString(
      "<Root><ProgramStream><PATEntry><PMT><PreparedStreamExceptPid PID=\"256\"/></PMT></PATEntry>"
      "</ProgramStream></Root>");
  streamer.set_MpegHeaderInfo(pHeader);
  std::vector<uint8_t> aPacketBuffer(knMpegPacket);
  constexpr size_t knModule = 10 * knMpegPacket;
  const size_t nWhole = aStream.size() / knModule * knModule;
  int64_t nBestNs = -1;
  for (int nPass = 0; nPass < 5; ++nPass) {
    const int64_t nStart = monotonicNs();
    for (size_t nOffset = 0; nOffset < nWhole; nOffset += knModule)
      streamer.platformSendModule(std::span(aStream).subspan(nOffset, knModule), aPacketBuffer);
    const int64_t nNs = monotonicNs() - nStart;
    if (nBestNs < 0 || nNs < nBestNs) nBestNs = nNs;
  }
  benchmark::DoNotOptimize(sink.nCheck);
  return static_cast<double>(nWhole / knMpegPacket) / (static_cast<double>(nBestNs) / 1e9);
}

void BM_FfmpegRemux(benchmark::State& state) {
  tInput& in = input();
  if (!in.bReady) {
    state.SkipWithError("ffmpeg is not on the path");
    for (auto _ : state) {
    }
    return;
  }
  const std::vector<uint8_t> aStream = readAll(in.sStream);
  const double dPackets = static_cast<double>(aStream.size() / knMpegPacket);
  const double dShortPackets = static_cast<double>(std::filesystem::file_size(in.sShortStream) / knMpegPacket);
  const std::string sRemux = remuxCommand(in.sStream);
  const std::string sShortRemux = remuxCommand(in.sShortStream);
  std::vector<int64_t> anLong;
  std::vector<int64_t> anShort;
  for (auto _ : state) {
    const int64_t nNs = timedRun(sRemux);
    const int64_t nShortNs = timedRun(sShortRemux);
    if (nNs < 0 || nShortNs < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    anLong.push_back(nNs);
    anShort.push_back(nShortNs);
    state.SetIterationTime(static_cast<double>(nNs) / 1e9);
  }
  if (anLong.empty()) return;
  const double dLongNs = static_cast<double>(summarize(anLong).nP50);
  const double dShortNs = static_cast<double>(summarize(anShort).nP50);
  // Whole process on the long stream, start-up included; and the rate of the packets the long
  // stream has beyond the short one, which leaves start-up and probing out.
  const double dFfmpegRate = dPackets / (dLongNs / 1e9);
  const double dFfmpegMarginalRate = (dPackets - dShortPackets) / (std::max(dLongNs - dShortNs, 1.0) / 1e9);
  const double dStreamerRate = streamerPacketRate(aStream);
  state.SetItemsProcessed(static_cast<int64_t>(dPackets) * static_cast<int64_t>(state.iterations()));
  state.counters["packets"] = dPackets;
  state.counters["ffmpeg_pkt_per_s"] = dFfmpegRate;
  state.counters["ffmpeg_marginal_pkt_per_s"] = dFfmpegMarginalRate;
  state.counters["streamer_pkt_per_s"] = dStreamerRate;
  state.counters["ratio"] = dStreamerRate / dFfmpegRate;
  state.counters["ratio_marginal"] = dStreamerRate / dFfmpegMarginalRate;
}
BENCHMARK(BM_FfmpegRemux)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Brenlow::Streamer::Bench
