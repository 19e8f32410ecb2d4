/*
 * Translates play states to their stored text and back through one table, so both directions
 * agree.
 */
#include "tools/streamer/asrun/cChannelPlay.h"

#include <array>
#include <utility>

namespace Brenlow::Streamer::Tool {

namespace {

constexpr std::array<std::pair<ePlayState, std::string_view>, 4> kNames{{
    {ePlayState::ePlaying, "playing"},
    {ePlayState::ePaused, "paused"},
    {ePlayState::eLivePaused, "live-paused"},
    {ePlayState::eStopped, "stopped"},
}};

}  // namespace

std::string_view playStateName(ePlayState eState) {
  for (const auto& [eKnown, sName] : kNames)
    if (eKnown == eState) return sName;
  // A value outside the table reads as stopped, whereas parsePlayState answers unknown text with
  // nullopt; its match is exact, including case.
  return "stopped";
}

std::optional<ePlayState> parsePlayState(std::string_view sText) {
  for (const auto& [eKnown, sName] : kNames)
    if (sName == sText) return eKnown;
  return std::nullopt;
}

}  // namespace Brenlow::Streamer::Tool
