/*
 * Applies the test's packet and header sizes when content is cued, and sends each module whole,
 * after the test's hook, by one of two routes.
 */
#include "tests/support/cTestStreamer.h"

namespace Brenlow::Streamer::Testing {

cTestStreamer::cTestStreamer(const std::string& sSuffix, int32_t nPacketSize, int32_t nHeaderSize)
    : cStreamer(sSuffix), m_nPacketSize(nPacketSize), m_nHeaderSize(nHeaderSize) {}

// Threads must stop here, while m_onSend and this class's platformSendModule still exist; the base
// destructor runs after both are gone.
cTestStreamer::~cTestStreamer() { stopAllThreads(); }

void cTestStreamer::CueContent(int32_t nPlaytimeId) {
  auto pInfo = internalCueContent(nPlaytimeId);
  m_nTransportPacketSize = m_nPacketSize;
  m_nTransportHeaderSize = m_nHeaderSize;
  pInfo->set_StaticPacketsPerTimeQuantum(1);
  pInfo->set_DynamicPacketsPerTimeQuantum(1);
}

void cTestStreamer::platformSendModule(std::span<const uint8_t> aModuleToSend,
                                       std::span<uint8_t> /*aPacketBufferToUse*/) {
  if (m_onSend) m_onSend(aModuleToSend);
  if (m_bDirectOutput)
    m_delegateSendPacketToOutput(aModuleToSend);
  else
    platformSendPacket(aModuleToSend);
}

}  // namespace Brenlow::Streamer::Testing
