#pragma once

#include <cstdint>
#include <span>

#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer {

// A view over one module and the 16-byte trigger inside its first transport packet. Borrows
// the caller's bytes and rewrites them in place; never copies. One thread at a time.
class cTriggerAndModule {
public:
  cTriggerAndModule(std::span<uint8_t> aTriggerAndModule, int32_t nTransportPacketSize,
                    int32_t nTransportHeaderSize);

  std::span<uint8_t> get_TriggerAndModule() const noexcept { return m_aTriggerAndModule; }

  // Whether the module carries a trigger; asks quietly, unlike get_TriggerType.
  bool get_HasTrigger() const noexcept;

  // The module's trigger type; eTriggerType_TICK for a module without a trigger.
  eTriggerType get_TriggerType();

  // Rewrites the command byte, zeroes the byte after the trigger and recomputes the checksum at
  // the end of the first packet. A module without a trigger is left unchanged.
  void set_TriggerType(eTriggerType newTriggerType);

private:
  // Marker position of the trigger whose bytes up to nLastOffset all lie in the module, or -1.
  int64_t findMarker(int64_t nLastOffset) const;

  std::span<uint8_t> m_aTriggerAndModule;
  bool m_bTriggerTypeFound = false;
  eTriggerType m_eTriggerType = eTriggerType_NONE;
  int32_t m_nTransportPacketSize;
  int32_t m_nTransportHeaderSize;
};

}  // namespace Brenlow::Streamer
