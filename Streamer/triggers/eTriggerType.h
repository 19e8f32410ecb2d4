#pragma once

#include <cstdint>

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

}  // namespace Brenlow::Streamer
