/*
 * Moves a command and a production UID between two properties and a trigger record by way of the
 * trigger views. The properties hold only the low 32 bits of the UID, while a written record
 * carries all 64.
 */
#include "Streamer/triggers/cTriggerIO.h"

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cMemStream.h"
#include "Streamer/triggers/cTriggerView.h"

namespace Brenlow::Streamer {

namespace {

// Reading stops after the low UID word: bytes 12..15 are never read.
constexpr size_t knReadSize = cTriggerView::smk_nUidLowOffset + 4;

}  // namespace

void cTriggerIO::readTrigger() {
  if (!m_Trigger || m_Trigger->size() < knReadSize) {
    throw cArgumentError("A trigger record to read needs 12 bytes.");
  }
  // The marker, the length and the high UID word are ignored.
  const cTriggerView trigger{std::span<const uint8_t>(*m_Trigger)};
  // The byte is sign-extended, so a stored 0xFF reads back as -1.
  m_nTriggerCmd = static_cast<int8_t>(trigger.get_Command());
  m_nProductionId = static_cast<int32_t>(trigger.get_UidLow());
}

void cTriggerIO::writeTrigger(eTriggerType trigger, int64_t productionUID) {
  const auto nUid = static_cast<uint64_t>(productionUID);
  m_nTriggerCmd = trigger;
  m_nProductionId = static_cast<int32_t>(static_cast<uint32_t>(nUid));
  if (!m_Trigger || m_Trigger->size() < cTriggerView::smk_nSize) {
    throw cArgumentError("A trigger record to write needs 16 bytes.");
  }
  cWritableTriggerView(*m_Trigger).Write(static_cast<uint8_t>(trigger), nUid);
}

std::vector<uint8_t> cTriggerIO::generateTrigFileVersion(int32_t a_nTriggerFileVersion) const {
  std::vector<uint8_t> aVersion(4);
  cMemStream writer{std::span<uint8_t>(aVersion)};
  writer.Write32(static_cast<uint32_t>(a_nTriggerFileVersion));
  // Four whole bytes leave no bits buffered, so they are already in the vector here; version 1
  // gives 01 00 00 00.
  writer.Flush();
  return aVersion;
}

}  // namespace Brenlow::Streamer
