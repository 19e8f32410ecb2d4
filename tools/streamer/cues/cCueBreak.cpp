/*
 * Names the reasons a break ended; the return after the switch covers a value outside the
 * enumerators.
 */
#include "tools/streamer/cues/cCueBreak.h"

namespace Brenlow::Streamer::Tool::Cues {

std::string_view cueEndName(eCueEnd eEnd) noexcept {
  switch (eEnd) {
    case eCueEnd::eDuration: return "duration";
    case eCueEnd::eReturn: return "return";
    case eCueEnd::eCancel: return "cancel";
    case eCueEnd::eGuard: return "guard";
  }
  return "duration";
}

}  // namespace Brenlow::Streamer::Tool::Cues
