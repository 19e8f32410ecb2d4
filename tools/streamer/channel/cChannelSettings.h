#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/cues/cCueOptions.h"
#include "tools/streamer/output/cOutputOptions.h"

namespace Brenlow::Streamer::Tool {

// What a channel is, as `play`'s command line or a serve config names it; checked before the
// channel is made (see cPlayPlan.h for the checks they share).
struct cChannelSettings {
  std::string sName;                               // in the channel's log lines; empty for `play`
  eBackend eKind = eBackend::eMpeg;
  cOutputOptions output;
  std::optional<std::string> sPlatform;            // motorola or sa, any case; none
  std::shared_ptr<cMpegHeaderInfo> pHeaderInfo;    // MPEG-2, checked by readHeaderDescription
  std::optional<std::chrono::milliseconds> breakLength;  // run breaks as an automation would
  bool bDeleteExpired = false;
  size_t nDataReadAhead = 0;                       // see cStreamer::set_DataReadAhead
  // The programme's SCTE-35 cues (a cue source URL): its breaks are hiding live pauses.
  std::optional<std::string> sCues;
  Cues::cCueOptions cueOptions;
  // How long, in real time, a call waits for its turn among the channel's calls before it is
  // refused as busy; a front end that answers people must not hold them longer.
  std::chrono::milliseconds turnLimit{5000};
};

}  // namespace Brenlow::Streamer::Tool
