#include "Streamer/triggers/cTriggerAndModule.h"

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

namespace {

// Offsets from the marker position.
constexpr int64_t knMarkerLow = 0;     // 0xA7
constexpr int64_t knMarkerHigh = 1;    // 0xB4
constexpr int64_t knCommand = 3;       // eTriggerType, 8 bits
constexpr int64_t knTriggerSize = 16;  // bytes 0..15 enter the checksum
constexpr int64_t knAfterTrigger = 16;

constexpr uint8_t knMarkerLowByte = 0xA7;
constexpr uint8_t knMarkerHighByte = 0xB4;

}  // namespace

cTriggerAndModule::cTriggerAndModule(std::span<uint8_t> aTriggerAndModule,
                                     int32_t nTransportPacketSize, int32_t nTransportHeaderSize)
    : m_aTriggerAndModule(aTriggerAndModule),
      m_nTransportPacketSize(nTransportPacketSize),
      m_nTransportHeaderSize(nTransportHeaderSize) {}

int64_t cTriggerAndModule::findMarker(int64_t nLastOffset) const {
  const auto nSize = static_cast<int64_t>(m_aTriggerAndModule.size());
  if (m_nTransportPacketSize <= 0 || m_nTransportHeaderSize < 0) {
    return -1;
  }
  // Only the first marker byte must lie in the first packet's payload.
  for (int64_t p = m_nTransportHeaderSize; p < m_nTransportPacketSize && p + knMarkerHigh < nSize;
       ++p) {
    const auto nAt = static_cast<size_t>(p);
    if (m_aTriggerAndModule[nAt + knMarkerLow] == knMarkerLowByte &&
        m_aTriggerAndModule[nAt + knMarkerHigh] == knMarkerHighByte) {
      // A trigger that would reach past the array counts as none, so no access leaves it.
      return p + nLastOffset < nSize ? p : -1;
    }
  }
  return -1;
}

bool cTriggerAndModule::get_HasTrigger() const noexcept { return findMarker(knCommand) >= 0; }

eTriggerType cTriggerAndModule::get_TriggerType() {
  if (m_bTriggerTypeFound) {
    return m_eTriggerType;
  }
  const int64_t p = findMarker(knCommand);
  if (p < 0) {
    debugAssert(false, "No trigger found in this module.");
    return eTriggerType_TICK;
  }
  const uint8_t nCommand = m_aTriggerAndModule[static_cast<size_t>(p + knCommand)];
  if (nCommand < eTriggerType_START_PRODUCTION || nCommand > eTriggerType_TICK) {
    return eTriggerType_TICK;
  }
  m_eTriggerType = static_cast<eTriggerType>(nCommand);
  m_bTriggerTypeFound = true;
  return m_eTriggerType;
}

void cTriggerAndModule::set_TriggerType(eTriggerType newTriggerType) {
  const int64_t p = findMarker(knAfterTrigger);
  const int64_t nChecksumAt = int64_t{m_nTransportPacketSize} - 1;
  if (p < 0 || nChecksumAt >= static_cast<int64_t>(m_aTriggerAndModule.size())) {
    return;
  }
  if (newTriggerType < 0 || newTriggerType > 0xFF) {
    throw cOverflowError("A trigger type must fit in one byte.");
  }
  const std::span<uint8_t> aTrigger =
      m_aTriggerAndModule.subspan(static_cast<size_t>(p), knAfterTrigger + 1);
  aTrigger[knCommand] = static_cast<uint8_t>(newTriggerType);
  uint8_t nChecksum = 0xFF;
  for (int64_t i = 0; i < knTriggerSize; ++i) {
    nChecksum ^= aTrigger[static_cast<size_t>(i)];
  }
  aTrigger[knAfterTrigger] = 0;
  // Last, so that it wins when the trigger reaches the end of the first packet.
  m_aTriggerAndModule[static_cast<size_t>(nChecksumAt)] = nChecksum;
  m_eTriggerType = newTriggerType;
  m_bTriggerTypeFound = true;
}

}  // namespace Brenlow::Streamer
