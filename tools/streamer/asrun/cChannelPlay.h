#pragma once

#include <cstdint>
#include <string>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// What a restart needs to put a channel back on air: the channel's current play, one per channel.
struct cChannelPlay {
  std::string sChannel;
  std::string sDir;          // the content directory as given to SetContentDirectory
  int32_t nPlaytime = 0;
  std::string sState;        // "playing", "paused", "stopped"
  bool bStartPaused = false;
  // When this play of the playtime began; kept across restarts. Only as-run rows sent from then on
  // count for where it goes on (LastModule), so an earlier play of the same playtime does not.
  tUtcTime dtStarted{};

  bool operator==(const cChannelPlay&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
