#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool::Cues {

// Which kind of cue an event comes from; a splice_event_id and a segmentation_event_id of the
// same number are two events.
enum class eCueOrigin { eSpliceInsert, eSegmentation };

// Why a break ended.
enum class eCueEnd {
  eDuration,  // its break_duration or segmentation_duration ran out
  eReturn,    // a splice_insert back into the network, or a segmentation end
  eCancel,    // a cancel of the event on air
  eGuard,     // a break with no end lasted the longest a break may
};

// "duration", "return", "cancel", "guard".
std::string_view cueEndName(eCueEnd eEnd) noexcept;

// The programme went to a break: what the channel hides its data service for.
struct cCueBreak {
  eCueOrigin eOrigin = eCueOrigin::eSpliceInsert;
  uint32_t nEventId = 0;
  uint8_t nSegmentationType = 0;  // 0 for a splice_insert
  std::string sCue;               // "splice_insert event 17", for the log and the history
  tUtcTime dtSplice{};            // the splice time on the channel's clock; before now when the cue came late
  // The break's end as far as its cues tell; nullopt while it waits for its return.
  std::optional<tUtcTime> dtPlannedEnd;
};

// The programme came back from the break.
struct cCueReturn {
  eCueOrigin eOrigin = eCueOrigin::eSpliceInsert;
  uint32_t nEventId = 0;  // the event whose end ended the break
  std::string sCue;
  tUtcTime dtSplice{};    // the return's instant on the channel's clock
  eCueEnd eWhy = eCueEnd::eDuration;
};

}  // namespace Brenlow::Streamer::Tool::Cues
