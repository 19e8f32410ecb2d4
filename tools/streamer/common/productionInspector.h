#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer::Tool {

// How to cut a data file into modules and where to look for each module's trigger.
struct cInspectGeometry {
  int32_t nModuleSize = 0;      // bytes of one data-file record
  int32_t nPacketSize = 0;      // the first transport unit, which holds the trigger and its checksum
  int32_t nHeaderSize = 0;      // transport header bytes before a trigger may start
  int32_t nSyncPacketSize = 0;  // MPEG-2: every packet of this size must begin with 0x47; 0: no check
};

// One module of the data file.
struct cModuleInspection {
  uint64_t nIndex = 0;
  uint64_t nOffset = 0;
  bool bHasTrigger = false;
  int64_t nMarkerOffset = -1;       // module offset of the 0xA7 marker byte, -1 without a trigger
  uint8_t nCommand = 0;             // the command byte as stored
  eTriggerType eType = eTriggerType_TICK;  // as the streamer reads it: 1 to 6, else a tick
  uint64_t nUid = 0;
  bool bChecksumChecked = false;    // false when the checksum byte falls inside the record
  bool bChecksumOk = false;
  bool bFollowingByteZero = false;  // the byte after the record is 0
  uint32_t nBadSyncPackets = 0;
};

struct cInspectReport {
  std::vector<cModuleInspection> aModules;
  uint64_t nTrailingBytes = 0;  // a partial module at the end, which the streamer never sends
  uint64_t nSegmentsFound = 0;  // a segment begins at the first module and at each resume trigger
  uint64_t nPauseTriggers = 0;
  uint64_t nResumeTriggers = 0;
  uint64_t nModulesWithoutTrigger = 0;
  uint64_t nBadChecksums = 0;
  uint64_t nBadSyncPackets = 0;
  std::vector<std::string> asProblems;
};

// Inspects a whole data file held in memory; reads nothing outside aData, whatever the geometry.
cInspectReport inspectProduction(std::span<const uint8_t> aData, const cInspectGeometry& geometry);

}  // namespace Brenlow::Streamer::Tool
