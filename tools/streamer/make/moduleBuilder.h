#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// What every module of a made production carries.
struct cModuleContent {
  int32_t nPlaytimeId = 1;
  int32_t nIndex = 0;  // the module's place in the data file, counted from 0
  eTriggerType eTrigger = eTriggerType_TICK;
  uint64_t nUid = 1;
};

// The triggers of a made production: a start trigger first, each later segment opened by a
// resume trigger, each segment closed by a pause trigger, ticks between. With no segments the
// modules are a start trigger and ticks.
std::vector<eTriggerType> plannedTriggers(int32_t nSegments, int32_t nModulesPerSegment);

// The PID and table id of the made MPEG-2 modules and of the sample header description.
inline constexpr int32_t knSamplePid = 1001;
inline constexpr int32_t knSampleTableId = 131;

// One module of whole private-section packets: 0x47, PID, continuity counter (continuing from
// nFirstContinuityCounter), pointer field 0, table id, 0x70 0xB4, then 180 payload bytes that
// name the module; the trigger follows the 8 header bytes of the first packet, its checksum is
// that packet's last byte.
void buildMpegModule(std::span<uint8_t> aModule, const cModuleContent& content, int32_t nFirstContinuityCounter);

// One OpenTV module: trigger at 0, static length (LE32) at 16, dynamic length (LE32, 0) at 20,
// body from 24, a reserved dynamic area of nDynamicAreaSize bytes at the end whose last byte is
// the trigger checksum.
void buildOpenTvModule(std::span<uint8_t> aModule, const cModuleContent& content, int32_t nDynamicAreaSize);

// The reserved dynamic area of an OpenTV module of that size.
int32_t openTvDynamicAreaSize(int32_t nModuleSize);

// One module of 33-byte VBI lines, each a 5-byte prefix of Hamming 8/4 codewords (packet
// address, continuity index, packet structure) and 28 data bytes; the trigger follows the
// prefix of the first line, whose last byte is its checksum.
void buildVbiModule(std::span<uint8_t> aModule, const cModuleContent& content);

// The four 4-bit values a VBI line's prefix encodes: address (3 nibbles), continuity index.
// The packet structure nibble is 0.
struct cVbiPrefix {
  uint16_t nAddress;
  uint8_t nContinuityIndex;
};
cVbiPrefix vbiPrefixOf(int32_t nPlaytimeId, int64_t nLineInFile);

}  // namespace Brenlow::Streamer::Tool
