#pragma once

#include <cstdint>
#include <string_view>

namespace Brenlow::Streamer {

// The command byte of a trigger.
enum eTriggerType : int32_t {
  eTriggerType_NONE = 0,
  eTriggerType_START_PRODUCTION = 1,
  eTriggerType_STOP_PRODUCTION = 2,
  eTriggerType_PAUSE_PRODUCTION = 3,
  eTriggerType_RESUME_PRODUCTION = 4,
  eTriggerType_FREEZE_CLOCK = 5,
  eTriggerType_TICK = 6,
  eTriggerType_PRODUCTION_AVAILABLE = 7,
};

// The enumerator's name without its prefix ("PAUSE_PRODUCTION"), as reports and records write
// it; "UNKNOWN" for a value outside the enumeration.
constexpr std::string_view triggerTypeName(eTriggerType eType) noexcept {
  switch (eType) {
    case eTriggerType_NONE: return "NONE";
    case eTriggerType_START_PRODUCTION: return "START_PRODUCTION";
    case eTriggerType_STOP_PRODUCTION: return "STOP_PRODUCTION";
    case eTriggerType_PAUSE_PRODUCTION: return "PAUSE_PRODUCTION";
    case eTriggerType_RESUME_PRODUCTION: return "RESUME_PRODUCTION";
    case eTriggerType_FREEZE_CLOCK: return "FREEZE_CLOCK";
    case eTriggerType_TICK: return "TICK";
    case eTriggerType_PRODUCTION_AVAILABLE: return "PRODUCTION_AVAILABLE";
  }
  return "UNKNOWN";
}

}  // namespace Brenlow::Streamer
