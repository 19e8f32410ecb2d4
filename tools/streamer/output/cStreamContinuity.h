#pragma once

#include <optional>

#include "tools/streamer/output/cPsiTables.h"
#include "tools/streamer/output/cRtpIdentity.h"

namespace Brenlow::Streamer::Tool {

// Where a channel's stream stands beside its data: the counters the next PAT and PMT carry and,
// for RTP, the stream's identity with its next sequence number. Whoever sends the channel next
// goes on from here, so that a receiver counts no discontinuity.
struct cStreamContinuity {
  cPsiTables::cCounters psi;
  std::optional<cRtpIdentity> rtp;
  bool operator==(const cStreamContinuity&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
