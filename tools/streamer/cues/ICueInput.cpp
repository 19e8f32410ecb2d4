/*
 * Picks the cue transport from the parsed URL: an SRT input for the SRT kind, a UDP input for any
 * other.
 */
#include "tools/streamer/cues/ICueInput.h"

#include "tools/streamer/cues/cSrtCueInput.h"
#include "tools/streamer/cues/cUdpCueInput.h"

namespace Brenlow::Streamer::Tool::Cues {

std::unique_ptr<ICueInput> ICueInput::Open(const cCueSourceUrl& url, tCueLog log) {
  if (url.eType == cCueSourceUrl::eKind::eSrt) return std::make_unique<cSrtCueInput>(url, std::move(log));
  return std::make_unique<cUdpCueInput>(url, std::move(log));
}

}  // namespace Brenlow::Streamer::Tool::Cues
