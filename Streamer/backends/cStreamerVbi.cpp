/*
 * Sends a module as 33-byte lines and fills up with a constant blank line until 60 have gone out.
 * CueContent derives the line counts from the production's static and dynamic sizes, and
 * platformSendModule uses their sum as the ceiling for data lines. The caller's buffer stages each
 * line when it is large enough.
 */
#include "Streamer/backends/cStreamerVbi.h"

#include <algorithm>

#include "Streamer/platform/debugAssert.h"

namespace Brenlow::Streamer {

namespace {

constexpr int32_t knLineSize = cStreamerVbi::smk_nVbiLineSize;
constexpr int32_t knLinePrefixSize = cStreamerVbi::smk_nVbiHeaderSize;

// A NABTS line whose Hamming-coded prefix carries no data, and an empty data block.
constexpr std::array<uint8_t, knLineSize> makeBlankVbiLine() {
  std::array<uint8_t, knLineSize> aLine{};
  aLine[0] = 0x9B;
  aLine[1] = 0x2F;
  aLine[2] = 0x15;
  aLine[3] = 0x38;
  aLine[4] = 0x49;
  aLine[32] = 0xFF;
  return aLine;
}

}  // namespace

// Built at compile time, so it is ready before any dynamic initialisation that might send a line.
constinit const std::array<uint8_t, 33> cStreamerVbi::ms_aBlankVbiLine = makeBlankVbiLine();

cStreamerVbi::cStreamerVbi() : cStreamer(std::string(smk_sTransportTypeSuffix)) {}

// Stopped here because a running thread may still call this class's overrides.
cStreamerVbi::~cStreamerVbi() { stopAllThreads(); }

void cStreamerVbi::CueContent(int32_t nPlaytimeId) {
  std::shared_ptr<cProductionInfo> pInfo = internalCueContent(nPlaytimeId);
  m_nTransportHeaderSize = knLinePrefixSize;
  m_nTransportPacketSize = knLineSize;
  if (pInfo) {
    // Rounds down: 1000 bytes count as 30 lines, or 990 bytes.
    pInfo->set_StaticPacketsPerTimeQuantum(pInfo->get_StaticDataSize() / knLineSize);
    pInfo->set_DynamicPacketsPerTimeQuantum(pInfo->get_DynamicDataSize() / knLineSize);
  }
}

void cStreamerVbi::platformSendModule(std::span<const uint8_t> aModuleToSend,
                                      std::span<uint8_t> aPacketBufferToUse) {
  const std::shared_ptr<cProductionInfo> pInfo = currentProduction();
  debugAssert(pInfo != nullptr,
              "VBI lines are sent without a current production; no data line goes out");
  // Widened before the addition so that two large counts cannot overflow. With no production the
  // limit is 0 and the call sends 60 blank lines.
  const int64_t nMaxDataLines =
      pInfo ? static_cast<int64_t>(pInfo->get_StaticPacketsPerTimeQuantum()) +
                  pInfo->get_DynamicPacketsPerTimeQuantum()
            : 0;
  debugAssert(aPacketBufferToUse.size() == ms_aBlankVbiLine.size(),
              "The VBI packet buffer must be one line long");

  constexpr size_t nLineSize = knLineSize;
  int64_t nLines = 0;
  size_t nOffset = 0;
  // Ends at the line limit or when less than a full line remains, whichever comes first.
  while (nLines < nMaxDataLines && nOffset + nLineSize <= aModuleToSend.size()) {
    const std::span<const uint8_t> aLine = aModuleToSend.subspan(nOffset, nLineSize);
    nOffset += nLineSize;
    if (aPacketBufferToUse.size() >= nLineSize) {
      std::ranges::copy(aLine, aPacketBufferToUse.begin());
      platformSendPacket(aPacketBufferToUse.first(nLineSize));
    } else {
      // No room to stage the line: it goes out from the module itself.
      platformSendPacket(aLine);
    }
    ++nLines;
  }
  debugAssert(nLines == nMaxDataLines || nOffset == aModuleToSend.size(),
              "VBI module is not a whole number of lines; its last partial line is dropped");

  // 50 data lines are followed by 10 blank ones. At 60 or more nothing is added, and data lines
  // beyond 60 are not cut.
  for (; nLines < smk_nLinesPerModule; ++nLines) platformSendPacket(ms_aBlankVbiLine);
  log(IStreamerLogger::eStreamerLogLevel_DETAIL, "Sent {0} VBI lines.", nLines);
}

}  // namespace Brenlow::Streamer
