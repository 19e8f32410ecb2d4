#pragma once

#include <cstdint>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// What makes RTP datagrams one stream to a receiver, and where it stands: the two paths of a
// stream carry the same, and a channel's next play, a restart or another node goes on with it.
// A datagram's timestamp is nTimestampBase plus its first packet's stream time since dtEpoch at
// 90 kHz, so the timeline runs on across whoever sends.
struct cRtpIdentity {
  uint16_t nNextSequence = 0;
  uint32_t nTimestampBase = 0;
  uint32_t nSsrc = 0;
  tUtcTime dtEpoch{};

  // A new stream from dtEpoch: random sequence start, timestamp base and SSRC, as RFC 3550 asks.
  static cRtpIdentity Random(tUtcTime dtEpoch);
  bool operator==(const cRtpIdentity&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
