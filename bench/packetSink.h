#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer::Bench {

// What the benchmark callbacks leave behind, so the compiler cannot drop the packets.
struct tPacketSink {
  uint64_t nBytes = 0;
  uint64_t nCheck = 0;
};

// The one output callback of every packetising benchmark and of the reference loop.
inline SendPacketToOutputDelegate sinkCallback(tPacketSink& sink) {
  return [&sink](std::span<const uint8_t> aPacket) {
    sink.nBytes += aPacket.size();
    sink.nCheck += aPacket[aPacket.size() - 1];
  };
}

// Items, bytes and nanoseconds per packet of a benchmark that sent nPackets per iteration.
inline void setPacketCounters(benchmark::State& state, int64_t nPackets, int64_t nPacketBytes) {
  const int64_t nTotal = static_cast<int64_t>(state.iterations()) * nPackets;
  state.SetItemsProcessed(nTotal);
  state.SetBytesProcessed(nTotal * nPacketBytes);
  state.counters["per_packet"] =
      benchmark::Counter(static_cast<double>(nTotal), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace Brenlow::Streamer::Bench
