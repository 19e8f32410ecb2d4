#include "Streamer/triggers/cTriggerIO.h"

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cMemStream.h"

namespace Brenlow::Streamer {

namespace {

constexpr uint16_t knMarker = 0xB4A7;
constexpr uint8_t knRecordSize = 16;
constexpr size_t knReadSize = 12;  // bytes 12..15 are never read

}  // namespace

void cTriggerIO::readTrigger() {
  if (!m_Trigger || m_Trigger->size() < knReadSize) {
    throw cArgumentError("A trigger record to read needs 12 bytes.");
  }
  cMemStream reader{std::span<const uint8_t>(*m_Trigger)};
  reader.Read16();  // marker
  reader.Read8();   // length
  const uint8_t nCommand = reader.Read8();
  reader.Read32();  // production UID, bits 32..63
  const uint32_t nUidLow = reader.Read32();
  m_nTriggerCmd = static_cast<int8_t>(nCommand);
  m_nProductionId = static_cast<int32_t>(nUidLow);
}

void cTriggerIO::writeTrigger(eTriggerType trigger, int64_t productionUID) {
  const auto nUid = static_cast<uint64_t>(productionUID);
  m_nTriggerCmd = trigger;
  m_nProductionId = static_cast<int32_t>(static_cast<uint32_t>(nUid));
  if (!m_Trigger || m_Trigger->size() < knRecordSize) {
    throw cArgumentError("A trigger record to write needs 16 bytes.");
  }
  cMemStream writer(*m_Trigger);
  writer.Write16(knMarker);
  writer.Write8(knRecordSize);
  writer.Write8(static_cast<uint8_t>(trigger));
  writer.Write32(static_cast<uint32_t>(nUid >> 32));
  writer.Write32(static_cast<uint32_t>(nUid));
  writer.Write32(0);
  writer.Flush();
}

std::vector<uint8_t> cTriggerIO::generateTrigFileVersion(int32_t a_nTriggerFileVersion) const {
  std::vector<uint8_t> aVersion(4);
  cMemStream writer{std::span<uint8_t>(aVersion)};
  writer.Write32(static_cast<uint32_t>(a_nTriggerFileVersion));
  writer.Flush();
  return aVersion;
}

}  // namespace Brenlow::Streamer
