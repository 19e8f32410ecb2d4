#pragma once

#include <functional>
#include <string>

#include "Streamer/host/IStreamerLogger.h"

namespace Brenlow::Streamer::Tool::Cues {

// Where the cues' log lines go: the channel's log, which adds the time and the channel's name.
// Called from the cue source's threads; it must not call the cue source.
using tCueLog = std::function<void(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine)>;

}  // namespace Brenlow::Streamer::Tool::Cues
