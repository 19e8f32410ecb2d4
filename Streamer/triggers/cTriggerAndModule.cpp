/*
 * Locates the trigger by scanning the first packet's payload, then reads or patches it in place
 * through a trigger view. A valid type that was read, or the type last written, is kept and
 * answers later reads without another scan, so bytes changed from outside after that go unnoticed.
 */
#include "Streamer/triggers/cTriggerAndModule.h"

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerView.h"

namespace Brenlow::Streamer {

cTriggerAndModule::cTriggerAndModule(std::span<uint8_t> aTriggerAndModule,
                                     int32_t nTransportPacketSize, int32_t nTransportHeaderSize)
    : m_aTriggerAndModule(aTriggerAndModule),
      m_nTransportPacketSize(nTransportPacketSize),
      m_nTransportHeaderSize(nTransportHeaderSize) {}

int64_t cTriggerAndModule::findMarker(int64_t nLastOffset) const {
  // A trigger that would reach past the array counts as none, so no access leaves it.
  const std::optional<size_t> p = findTriggerInModule(m_aTriggerAndModule, m_nTransportPacketSize,
                                                      m_nTransportHeaderSize, static_cast<size_t>(nLastOffset));
  return p ? static_cast<int64_t>(*p) : -1;
}

bool cTriggerAndModule::get_HasTrigger() const noexcept { return findMarker(cTriggerView::smk_nCommandOffset) >= 0; }

eTriggerType cTriggerAndModule::get_TriggerType() {
  if (m_bTriggerTypeFound) {
    return m_eTriggerType;
  }
  const int64_t p = findMarker(cTriggerView::smk_nCommandOffset);
  if (p < 0) {
    debugAssert(false, "No trigger found in this module.");
    return eTriggerType_TICK;
  }
  const uint8_t nCommand = cTriggerView(m_aTriggerAndModule.subspan(static_cast<size_t>(p))).get_Command();
  // A command of 0 or above 6 reads as TICK and is not kept, so the next call scans the module
  // again.
  if (nCommand < eTriggerType_START_PRODUCTION || nCommand > eTriggerType_TICK) {
    return eTriggerType_TICK;
  }
  m_eTriggerType = static_cast<eTriggerType>(nCommand);
  m_bTriggerTypeFound = true;
  return m_eTriggerType;
}

void cTriggerAndModule::set_TriggerType(eTriggerType newTriggerType) {
  // Asking for offset 16 instead of 3 ensures that the byte after the record lies in the module
  // too: a marker at offset 4 needs at least 21 bytes.
  const int64_t p = findMarker(cTriggerView::smk_nFollowingByteOffset);
  const int64_t nChecksumAt = triggerChecksumOffset(m_nTransportPacketSize);
  if (p < 0 || nChecksumAt >= static_cast<int64_t>(m_aTriggerAndModule.size())) {
    return;
  }
  // Thrown before the first write, so the module and the kept type stay as they were.
  if (newTriggerType < 0 || newTriggerType > 0xFF) {
    throw cOverflowError("A trigger type must fit in one byte.");
  }
  const cWritableTriggerView trigger(m_aTriggerAndModule.subspan(static_cast<size_t>(p)));
  trigger.set_Command(static_cast<uint8_t>(newTriggerType));
  // The sum covers the command byte, so it must be taken after the new command is stored.
  const uint8_t nChecksum = trigger.ComputeChecksum();
  trigger.set_FollowingByte(0);
  // Last, so that it wins when the trigger reaches the end of the first packet.
  m_aTriggerAndModule[static_cast<size_t>(nChecksumAt)] = nChecksum;
  m_eTriggerType = newTriggerType;
  m_bTriggerTypeFound = true;
}

}  // namespace Brenlow::Streamer
