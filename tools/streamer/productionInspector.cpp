/*
 * Checks a production's data file in memory, without changing it, by cutting it into modules of
 * equal size and looking for a trigger record in each. inspectModule judges one module alone;
 * inspectProduction gives it its place in the file, adds its findings to the totals and then words
 * the totals as problems. Impossible geometry is reported as a problem rather than thrown, and
 * only a module size that is not positive ends the inspection early.
 */
#include "tools/streamer/productionInspector.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool {

namespace {

constexpr uint8_t knMarker0 = 0xA7;
constexpr uint8_t knMarker1 = 0xB4;
constexpr uint64_t knRecord = 16;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The caller must make sure that four bytes
// lie at nOffset.
uint32_t le32(std::span<const uint8_t> aBytes, uint64_t nOffset) {
  uint32_t n = 0;
  for (uint64_t i = 0; i < 4; ++i) n |= uint32_t{aBytes[nOffset + i]} << (8 * i);
  return n;
}

cModuleInspection inspectModule(std::span<const uint8_t> aModule, const cInspectGeometry& geometry) {
  cModuleInspection module;
  const uint64_t nSize = aModule.size();
  const uint64_t nHeader = static_cast<uint64_t>(std::max(0, geometry.nHeaderSize));
  // Negative sizes count as 0, and the packet is held within the module, so the indexing below
  // stays in range even for geometry that inspectProduction reports as a problem.
  const uint64_t nPacket = std::min<uint64_t>(static_cast<uint64_t>(std::max(0, geometry.nPacketSize)), nSize);
  // The whole record must lie in the module; the marker's first byte in the first packet.
  for (uint64_t p = nHeader; p < nPacket && p + knRecord <= nSize; ++p) {
    // The first match wins. Without one, nMarkerOffset stays negative, which is the sign for no
    // trigger further down.
    if (aModule[p] == knMarker0 && aModule[p + 1] == knMarker1) {
      module.nMarkerOffset = static_cast<int64_t>(p);
      break;
    }
  }
  if (geometry.nSyncPacketSize > 0) {
    const uint64_t nSync = static_cast<uint64_t>(geometry.nSyncPacketSize);
    // Walks whole packets only; a remainder shorter than nSync at the end of the module is not
    // tested.
    for (uint64_t nAt = 0; nAt + nSync <= nSize; nAt += nSync)
      if (aModule[nAt] != 0x47) ++module.nBadSyncPackets;
  }
  if (module.nMarkerOffset < 0) return module;

  const uint64_t p = static_cast<uint64_t>(module.nMarkerOffset);
  module.bHasTrigger = true;
  module.nCommand = aModule[p + 3];
  // An unknown command counts as a tick, while nCommand keeps the byte as found.
  module.eType = module.nCommand >= 1 && module.nCommand <= 6 ? static_cast<eTriggerType>(module.nCommand)
                                                              : eTriggerType_TICK;
  // The high word comes first though each word is little-endian: 01 00 00 00 02 00 00 00 gives
  // 0x0000000100000002.
  module.nUid = uint64_t{le32(aModule, p + 4)} << 32 | le32(aModule, p + 8);
  if (p + knRecord < nSize) module.bFollowingByteZero = aModule[p + knRecord] == 0;
  const uint64_t nChecksumAt = nPacket - 1;
  // The checksum is the last byte of the first packet: with 188-byte packets and the marker at 4,
  // the record fills 4 to 19 and the checksum is at 187. If that byte falls inside the record
  // there is no room for one, and bChecksumChecked stays unset so that the module isn't counted as
  // bad.
  if (nChecksumAt >= p + knRecord) {
    uint8_t nChecksum = 0xFF;
    for (uint64_t i = 0; i < knRecord; ++i) nChecksum ^= aModule[p + i];
    module.bChecksumChecked = true;
    module.bChecksumOk = aModule[nChecksumAt] == nChecksum;
  }
  return module;
}

}  // namespace


cInspectReport inspectProduction(std::span<const uint8_t> aData, const cInspectGeometry& geometry) {
  cInspectReport report;
  // Must come before the division by the module size below.
  if (geometry.nModuleSize <= 0) {
    report.asProblems.push_back("module size " + std::to_string(geometry.nModuleSize) + " is not positive");
    report.nTrailingBytes = aData.size();
    return report;
  }
  const uint64_t nModuleSize = static_cast<uint64_t>(geometry.nModuleSize);
  if (geometry.nPacketSize <= geometry.nHeaderSize || geometry.nHeaderSize < 0)
    report.asProblems.push_back("packet size " + std::to_string(geometry.nPacketSize) + " leaves no room after a " +
                                std::to_string(geometry.nHeaderSize) + "-byte header for a trigger");
  else if (static_cast<uint64_t>(geometry.nPacketSize) > nModuleSize)
    report.asProblems.push_back("packet size " + std::to_string(geometry.nPacketSize) + " exceeds the module size " +
                                std::to_string(nModuleSize));

  const uint64_t nModules = aData.size() / nModuleSize;
  report.nTrailingBytes = aData.size() % nModuleSize;
  // Limits the memory claimed up front when tiny modules make the count huge; the vector still
  // grows beyond it.
  report.aModules.reserve(static_cast<size_t>(std::min<uint64_t>(nModules, 1'000'000)));
  for (uint64_t k = 0; k < nModules; ++k) {
    cModuleInspection module = inspectModule(aData.subspan(k * nModuleSize, nModuleSize), geometry);
    module.nIndex = k;
    module.nOffset = k * nModuleSize;
    if (!module.bHasTrigger) ++report.nModulesWithoutTrigger;
    if (module.bChecksumChecked && !module.bChecksumOk) ++report.nBadChecksums;
    if (module.bHasTrigger && module.eType == eTriggerType_PAUSE_PRODUCTION) ++report.nPauseTriggers;
    if (module.bHasTrigger && module.eType == eTriggerType_RESUME_PRODUCTION) ++report.nResumeTriggers;
    report.nBadSyncPackets += module.nBadSyncPackets;
    report.aModules.push_back(module);
  }
  // Each resume opens a further segment, so two resumes in mid-file make three segments.
  if (nModules > 0) report.nSegmentsFound = 1 + report.nResumeTriggers;
  if (!report.aModules.empty() && report.aModules.front().eType == eTriggerType_RESUME_PRODUCTION)
    --report.nSegmentsFound;  // that resume opens the first segment itself

  if (nModules == 0) report.asProblems.push_back("no whole module in the data file");
  if (report.nTrailingBytes > 0)
    report.asProblems.push_back("trailing partial module of " + std::to_string(report.nTrailingBytes) +
                                " bytes (never sent)");
  if (report.nModulesWithoutTrigger > 0)
    report.asProblems.push_back(std::to_string(report.nModulesWithoutTrigger) + " module(s) without a trigger");
  if (report.nBadChecksums > 0)
    report.asProblems.push_back(std::to_string(report.nBadChecksums) + " trigger checksum(s) wrong");
  if (report.nBadSyncPackets > 0)
    report.asProblems.push_back(std::to_string(report.nBadSyncPackets) + " packet(s) without the 0x47 sync byte");
  return report;
}

}  // namespace Brenlow::Streamer::Tool
