#include "tools/streamer/make/moduleBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Streamer/triggers/cTriggerView.h"
#include "tools/streamer/make/hamming84.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr size_t knMpegPacket = cStreamerMpeg::smk_nMpegPacketSize;
// TS header, then pointer field, table id and the two bytes of the section length.
constexpr size_t knMpegSectionHeader = cStreamerMpeg::smk_nMpegHeaderSize + 4;
constexpr size_t knVbiLine = cStreamerVbi::smk_nVbiLineSize;
constexpr size_t knVbiPrefix = cStreamerVbi::smk_nVbiHeaderSize;
// Text may follow the byte after the trigger, which every rewrite zeroes.
constexpr size_t knAfterTrigger = cTriggerView::smk_nFollowingByteOffset + 1;
constexpr size_t knOpenTvStaticLengthAt = cStreamerOpen::smk_nStaticLengthOffset;
constexpr size_t knOpenTvDynamicLengthAt = cStreamerOpen::smk_nDynamicLengthOffset;
constexpr size_t knOpenTvHeader = cStreamerOpen::smk_nModuleHeaderSize;

// Copies as much of the text as fits into the span.
void putText(std::span<uint8_t> aTarget, const std::string& sText) {
  const size_t n = std::min(aTarget.size(), sText.size());
  std::memcpy(aTarget.data(), sText.data(), n);
}

void putLe32(std::span<uint8_t> aTarget, uint32_t nValue) {
  for (size_t i = 0; i < 4; ++i) aTarget[i] = static_cast<uint8_t>(nValue >> (8 * i));
}

std::string moduleName(const cModuleContent& content) {
  return "playtime " + std::to_string(content.nPlaytimeId) + " module " + std::to_string(content.nIndex);
}

}  // namespace

std::vector<eTriggerType> plannedTriggers(int32_t nSegments, int32_t nModulesPerSegment) {
  std::vector<eTriggerType> aTriggers;
  if (nModulesPerSegment <= 0 || nSegments < 0) return aTriggers;
  if (nSegments == 0) {
    aTriggers.assign(static_cast<size_t>(nModulesPerSegment), eTriggerType_TICK);
    aTriggers.front() = eTriggerType_START_PRODUCTION;
    return aTriggers;
  }
  for (int32_t nSegment = 0; nSegment < nSegments; ++nSegment) {
    for (int32_t n = 0; n < nModulesPerSegment; ++n) {
      eTriggerType eType = eTriggerType_TICK;
      if (n == nModulesPerSegment - 1)
        eType = eTriggerType_PAUSE_PRODUCTION;
      else if (n == 0)
        eType = nSegment == 0 ? eTriggerType_START_PRODUCTION : eTriggerType_RESUME_PRODUCTION;
      aTriggers.push_back(eType);
    }
  }
  return aTriggers;
}

void buildMpegModule(std::span<uint8_t> aModule, const cModuleContent& content, int32_t nFirstContinuityCounter) {
  std::fill(aModule.begin(), aModule.end(), uint8_t{0xFF});
  const size_t nPackets = aModule.size() / knMpegPacket;
  for (size_t j = 0; j < nPackets; ++j) {
    const std::span<uint8_t> aPacket = aModule.subspan(j * knMpegPacket, knMpegPacket);
    aPacket[0] = 0x47;
    // payload_unit_start_indicator and transport_priority set, PID bits 12..8.
    aPacket[1] = static_cast<uint8_t>(0x60 | ((knSamplePid >> 8) & 0x1F));
    aPacket[2] = static_cast<uint8_t>(knSamplePid & 0xFF);
    // Payload only, continuity counter in the low four bits.
    aPacket[3] = static_cast<uint8_t>(0x10 | ((nFirstContinuityCounter + static_cast<int32_t>(j)) & 0x0F));
    aPacket[4] = 0x00;  // pointer_field
    aPacket[5] = static_cast<uint8_t>(knSampleTableId);
    // section_syntax_indicator 0, private_indicator 1, reserved 11; private_section_length 180.
    aPacket[6] = 0x70;
    aPacket[7] = 0xB4;
    const std::string sText = moduleName(content) + " packet " + std::to_string(j);
    if (j == 0) {
      putTriggerIntoModule(aPacket, knMpegSectionHeader, static_cast<uint8_t>(content.eTrigger), content.nUid, knMpegPacket - 1);
      putText(aPacket.subspan(knMpegSectionHeader + knAfterTrigger, 100), sText);
    } else {
      putText(aPacket.subspan(knMpegSectionHeader, 100), sText);
    }
  }
}

int32_t openTvDynamicAreaSize(int32_t nModuleSize) { return nModuleSize / 4; }

void buildOpenTvModule(std::span<uint8_t> aModule, const cModuleContent& content, int32_t nDynamicAreaSize) {
  std::fill(aModule.begin(), aModule.end(), uint8_t{0});
  const size_t nSize = aModule.size();
  const size_t nBodyRoom = nSize - knOpenTvHeader - static_cast<size_t>(nDynamicAreaSize);
  // A trigger rewrite zeroes offset 16, the low byte of the static length, so the length is
  // kept a multiple of 256 and a rewrite never changes it.
  const size_t nStaticLength = nBodyRoom / 256 * 256;
  putLe32(aModule.subspan(knOpenTvDynamicLengthAt, 4), 0);
  const std::span<uint8_t> aBody = aModule.subspan(knOpenTvHeader, nBodyRoom);
  std::fill(aBody.begin(), aBody.end(), uint8_t{'.'});
  putText(aBody, moduleName(content));
  putTriggerIntoModule(aModule, 0, static_cast<uint8_t>(content.eTrigger), content.nUid, nSize - 1);
  putLe32(aModule.subspan(knOpenTvStaticLengthAt, 4), static_cast<uint32_t>(nStaticLength));
}

cVbiPrefix vbiPrefixOf(int32_t nPlaytimeId, int64_t nLineInFile) {
  return {static_cast<uint16_t>(nPlaytimeId & 0xFFF), static_cast<uint8_t>(nLineInFile & 0x0F)};
}

void buildVbiModule(std::span<uint8_t> aModule, const cModuleContent& content) {
  std::fill(aModule.begin(), aModule.end(), uint8_t{0});
  const size_t nLines = aModule.size() / knVbiLine;
  for (size_t j = 0; j < nLines; ++j) {
    const std::span<uint8_t> aLine = aModule.subspan(j * knVbiLine, knVbiLine);
    const cVbiPrefix prefix = vbiPrefixOf(content.nPlaytimeId, int64_t{content.nIndex} * int64_t(nLines) + int64_t(j));
    aLine[0] = hamming84Encode(static_cast<uint8_t>((prefix.nAddress >> 8) & 0x0F));
    aLine[1] = hamming84Encode(static_cast<uint8_t>((prefix.nAddress >> 4) & 0x0F));
    aLine[2] = hamming84Encode(static_cast<uint8_t>(prefix.nAddress & 0x0F));
    aLine[3] = hamming84Encode(prefix.nContinuityIndex);
    aLine[4] = hamming84Encode(0);
    const std::string sText = "p" + std::to_string(content.nPlaytimeId) + " m" + std::to_string(content.nIndex) +
                              " l" + std::to_string(j);
    if (j == 0) {
      putTriggerIntoModule(aLine, knVbiPrefix, static_cast<uint8_t>(content.eTrigger), content.nUid, knVbiLine - 1);
      putText(aLine.subspan(knVbiPrefix + knAfterTrigger, 10), sText);
    } else {
      putText(aLine.subspan(knVbiPrefix, 28), sText);
    }
  }
}

}  // namespace Brenlow::Streamer::Tool
