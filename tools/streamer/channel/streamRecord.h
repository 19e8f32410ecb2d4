#pragma once

#include <optional>

#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/cChannelCore.h"

namespace Brenlow::Streamer::Tool {

// A channel's stream position as its record keeps it with the rows, and back: whatever sends the
// channel next (a restart, another node) goes on from what the record holds.
cAsRunProgress asRunProgressOf(const cStreamPosition& position);
// The counters of the record in a restart point; those it does not hold stay none.
void putStreamInto(cRestartPoint& point, const cAsRunProgress& counters);

}  // namespace Brenlow::Streamer::Tool
