#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer {

// Encodes and decodes stand-alone 16-byte trigger records in a borrowed array, and builds the
// version record of a trigger file. One thread at a time.
class cTriggerIO {
public:
  cTriggerIO() = default;
  explicit cTriggerIO(std::span<uint8_t> aTrigger) : m_Trigger(aTrigger) {}

  // Parses the record at offset 0; cArgumentError when the array is absent or under 12 bytes.
  void readTrigger();

  // Sets both properties, then writes the record at offset 0; cArgumentError when the array is
  // absent or under 16 bytes (the properties are set all the same).
  void writeTrigger(eTriggerType trigger, int64_t productionUID);

  // The version number as 4 bytes, least significant first.
  std::vector<uint8_t> generateTrigFileVersion(int32_t a_nTriggerFileVersion) const;

  int32_t get_TriggerCmd() const noexcept { return m_nTriggerCmd; }
  int32_t get_ProductionId() const noexcept { return m_nProductionId; }

private:
  std::optional<std::span<uint8_t>> m_Trigger;
  int32_t m_nTriggerCmd = 0;
  int32_t m_nProductionId = 0;
};

}  // namespace Brenlow::Streamer
