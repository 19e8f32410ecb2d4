#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// What a channel's play is, as a restart must put it back.
enum class ePlayState { ePlaying, ePaused, eLivePaused, eStopped };

// "playing", "paused", "live-paused", "stopped": the stored text.
std::string_view playStateName(ePlayState eState);
std::optional<ePlayState> parsePlayState(std::string_view sText);

// What a restart needs to put a channel back on air: the channel's current play, one per channel.
struct cChannelPlay {
  std::string sChannel;
  std::string sDir;          // the content directory as given to SetContentDirectory
  int32_t nPlaytime = 0;
  ePlayState eState = ePlayState::eStopped;
  bool bStartPaused = false;
  // When this play of the playtime began, on the service's clock; kept across restarts, shown, and
  // compared with nothing.
  tUtcTime dtStarted{};
  // Grows with every new play of the channel, not with a restart of the same play: the progress
  // kept with the as-run rows belongs to one play by it, so no times of two clocks are compared.
  int64_t nPlaySeq = 0;
  // Paused or live-paused: the data module a restart starts the play from (the pause module to
  // send again, or the module after the pause), so that it comes back at the same place.
  // Playing after a break: the module its resume went on with, which a restart that goes on from
  // it sends as the resume.
  int64_t nRestartModule = 0;
  bool bLiveHide = false;    // live-paused: the pause hides the interactivity
  // Live-paused: when the pause ends by itself (its own time, or a cue break's planned end), so
  // that one put back after a restart still ends; none: it waits for a resume.
  std::optional<tUtcTime> dtLiveUntil{};
  bool bLiveByCues = false;  // live-paused: the pause is a cue break, which the programme's return ends

  bool operator==(const cChannelPlay&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
