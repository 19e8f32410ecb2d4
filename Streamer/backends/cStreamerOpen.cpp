/*
 * Sends modules whole, with no packet cutting and no pacing of its own. CueContent makes the
 * packet size equal to the module size, mergeModules places live data at the module's end and
 * records its length in the header, and platformSendModule passes the result on in a single call.
 * The header layout, 16 trigger bytes followed by two 4-byte lengths, comes from three constants
 * set in the constructor.
 */
#include "Streamer/backends/cStreamerOpen.h"

#include <algorithm>

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {

namespace {

// A 32-bit field stored least significant byte first.
int32_t readLittleEndian32(std::span<const uint8_t, 4> aField) {
  // Each byte is widened to unsigned before the shift, as a promoted int would shift into its sign
  // bit for the top byte. Bytes 2C 01 00 00 read as 300.
  return static_cast<int32_t>(static_cast<uint32_t>(aField[0]) |
                              static_cast<uint32_t>(aField[1]) << 8 |
                              static_cast<uint32_t>(aField[2]) << 16 |
                              static_cast<uint32_t>(aField[3]) << 24);
}

void writeLittleEndian32(std::span<uint8_t, 4> aField, uint32_t nValue) {
  aField[0] = static_cast<uint8_t>(nValue & 0xFF);
  aField[1] = static_cast<uint8_t>((nValue >> 8) & 0xFF);
  aField[2] = static_cast<uint8_t>((nValue >> 16) & 0xFF);
  aField[3] = static_cast<uint8_t>((nValue >> 24) & 0xFF);
}

}  // namespace

cStreamerOpen::cStreamerOpen()
    : cStreamer(std::string(smk_sTransportTypeSuffix)), m_triggerSize(16), m_staticSize(4), m_dynamicSize(4) {}

// The base destructor would be too late: the overrides a running thread may call are gone by then.
cStreamerOpen::~cStreamerOpen() { stopAllThreads(); }

void cStreamerOpen::CueContent(int32_t nPlaytimeId) {
  std::shared_ptr<cProductionInfo> pInfo = internalCueContent(nPlaytimeId);
  // Without a production the transport sizes keep their previous values.
  if (!pInfo) return;
  pInfo->set_StaticPacketsPerTimeQuantum(1);
  pInfo->set_DynamicPacketsPerTimeQuantum(1);
  m_nTransportHeaderSize = 0;
  // One packet is one module, which matches the counts of 1 set above.
  m_nTransportPacketSize = pInfo->get_TransportModuleSize();
  pInfo->set_UseSeparateTriggerFile(true);
}

void cStreamerOpen::platformSendPacket(std::span<const uint8_t> aPacketToSend) {
  // The qualified name matters: an unqualified call would recurse into this method.
  cStreamer::platformSendPacket(aPacketToSend);
}

void cStreamerOpen::mergeModules(std::span<uint8_t> cCombinedModule,
                                 std::span<const uint8_t> aStaticData,
                                 std::span<const uint8_t> aDynamicData) {
  const size_t nHeaderSize = static_cast<size_t>(m_triggerSize + m_staticSize + m_dynamicSize);
  if (cCombinedModule.size() < nHeaderSize || aStaticData.size() < nHeaderSize) {
    throw cArgumentError(
        formatMessage("An OpenTV module of {0} bytes is shorter than its {1}-byte header!",
                      std::min(cCombinedModule.size(), aStaticData.size()), nHeaderSize));
  }
  const size_t nDynamic = aDynamicData.size();
  // The header check above guarantees that this subtraction cannot wrap below zero.
  if (nDynamic > cCombinedModule.size() - nHeaderSize) {
    throw cArgumentError(formatMessage(
        "{0} bytes of dynamic data do not fit behind the header of a {1}-byte OpenTV module!",
        nDynamic, cCombinedModule.size()));
  }

  // Read before anything is written: the caller passes the module itself as both spans.
  const int32_t nStatic =
      readLittleEndian32(aStaticData.subspan(static_cast<size_t>(m_triggerSize)).first<4>());
  // For a 1000-byte module and 200 dynamic bytes, 200 is written at offset 20 and the data fills
  // bytes 800 to 999. Bytes between the header and that area stay untouched, and empty dynamic
  // data just writes a length of 0.
  writeLittleEndian32(
      cCombinedModule.subspan(static_cast<size_t>(m_triggerSize + m_staticSize)).first<4>(),
      static_cast<uint32_t>(nDynamic));
  std::ranges::copy(aDynamicData, cCombinedModule.end() - static_cast<std::ptrdiff_t>(nDynamic));
  // The static length serves this log entry alone; it is not checked against the module size.
  log(IStreamerLogger::eStreamerLogLevel_DETAIL,
      "Sent {0} bytes of static data, and {1} bytes of dynamic data.", nStatic, nDynamic);
}

void cStreamerOpen::platformSendModule(std::span<const uint8_t> aModuleToSend,
                                       std::span<uint8_t> /*aPacketBufferToUse*/) {
  if (const std::shared_ptr<cProductionInfo> pInfo = currentProduction()) {
    debugAssert(pInfo->get_StaticPacketsPerTimeQuantum() == 1,
                "Static packets per time quantum must be 1 for OpenTv!");
    debugAssert(pInfo->get_DynamicPacketsPerTimeQuantum() == 1,
                "Dynamic packets per time quantum must be 1 for OpenTv!");
  }
  // The module's own bytes are passed on without staging, so the packet buffer goes unused.
  platformSendPacket(aModuleToSend);
}

}  // namespace Brenlow::Streamer
