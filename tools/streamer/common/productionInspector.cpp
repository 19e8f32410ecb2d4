/*
 * Cuts a data file held in memory into modules of equal size and examines each one alone for its
 * trigger, checksum and sync bytes. inspectProduction adds the results up, derives the number of
 * segments from the resume triggers, and turns the totals into problem lines. Bad data does not
 * throw; it ends up in the report.
 */
#include "tools/streamer/common/productionInspector.h"

#include <algorithm>
#include <optional>

#include "Streamer/triggers/cTriggerView.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr int32_t knMpegSyncByte = 0x47;

// Fills in what can be learned from the module's own bytes; the caller adds its index and offset.
// Without a trigger the trigger fields keep their defaults, which read as a tick.
cModuleInspection inspectModule(std::span<const uint8_t> aModule, const cInspectGeometry& geometry) {
  cModuleInspection module;
  const uint64_t nSize = aModule.size();
  // The whole record must lie in the module; the streamer's own search finds its marker.
  const std::optional<size_t> marker = findTriggerInModule(aModule, geometry.nPacketSize, geometry.nHeaderSize,
                                                           cTriggerView::smk_nSize - 1);
  // Comes before the return for a missing trigger, so such modules still have their sync bytes
  // counted.
  if (geometry.nSyncPacketSize > 0) {
    const uint64_t nSync = static_cast<uint64_t>(geometry.nSyncPacketSize);
    // Looks at whole packets only: with 400 bytes and packets of 188 it tests offsets 0 and 188,
    // then stops because 376 + 188 exceeds 400.
    for (uint64_t nAt = 0; nAt + nSync <= nSize; nAt += nSync)
      if (aModule[nAt] != knMpegSyncByte) ++module.nBadSyncPackets;
  }
  if (!marker) return module;

  const size_t p = *marker;
  const cTriggerView trigger(aModule.subspan(p));
  module.nMarkerOffset = static_cast<int64_t>(p);
  module.bHasTrigger = true;
  module.nCommand = trigger.get_Command();
  // A command outside the known range is treated as a tick, while nCommand keeps the stored byte
  // for display.
  module.eType = module.nCommand >= eTriggerType_START_PRODUCTION && module.nCommand <= eTriggerType_TICK
                     ? static_cast<eTriggerType>(module.nCommand)
                     : eTriggerType_TICK;
  module.nUid = trigger.get_Uid();
  // If the record ends the module there is no following byte, and the flag stays false.
  if (p + cTriggerView::smk_nFollowingByteOffset < nSize)
    module.bFollowingByteZero = aModule[p + cTriggerView::smk_nFollowingByteOffset] == 0;
  // A checksum that falls inside the record, or outside the module, is never checked.
  const int64_t nChecksumAt = triggerChecksumOffset(geometry.nPacketSize);
  // The checksum's place follows from the packet size, not from where the marker was found, so
  // both bounds need testing before the byte is read.
  if (nChecksumAt >= static_cast<int64_t>(p + cTriggerView::smk_nSize) && nChecksumAt < static_cast<int64_t>(nSize)) {
    module.bChecksumChecked = true;
    module.bChecksumOk = aModule[static_cast<size_t>(nChecksumAt)] == trigger.ComputeChecksum();
  }
  return module;
}

}  // namespace


cInspectReport inspectProduction(std::span<const uint8_t> aData, const cInspectGeometry& geometry) {
  cInspectReport report;
  // Guards the division below. Nothing can be cut, so the whole file counts as trailing.
  if (geometry.nModuleSize <= 0) {
    report.asProblems.push_back("module size " + std::to_string(geometry.nModuleSize) + " is not positive");
    report.nTrailingBytes = aData.size();
    return report;
  }
  const uint64_t nModuleSize = static_cast<uint64_t>(geometry.nModuleSize);
  // These are recorded without returning, so modules and sync bytes are still counted.
  if (geometry.nPacketSize <= geometry.nHeaderSize || geometry.nHeaderSize < 0)
    report.asProblems.push_back("packet size " + std::to_string(geometry.nPacketSize) + " leaves no room after a " +
                                std::to_string(geometry.nHeaderSize) + "-byte header for a trigger");
  else if (static_cast<uint64_t>(geometry.nPacketSize) > nModuleSize)
    report.asProblems.push_back("packet size " + std::to_string(geometry.nPacketSize) + " exceeds the module size " +
                                std::to_string(nModuleSize));

  // For example, 1000 bytes in modules of 300 give 3 modules and 100 trailing bytes.
  const uint64_t nModules = aData.size() / nModuleSize;
  report.nTrailingBytes = aData.size() % nModuleSize;
  // The cap keeps a tiny module size on a big file from reserving a huge block at once; beyond it
  // the vector grows as usual.
  report.aModules.reserve(static_cast<size_t>(std::min<uint64_t>(nModules, 1'000'000)));
  for (uint64_t k = 0; k < nModules; ++k) {
    // The division above rounds down, so this span cannot run past the data.
    cModuleInspection module = inspectModule(aData.subspan(k * nModuleSize, nModuleSize), geometry);
    module.nIndex = k;
    module.nOffset = k * nModuleSize;
    if (!module.bHasTrigger) ++report.nModulesWithoutTrigger;
    // An unchecked checksum also has bChecksumOk false, so both flags are needed to count a wrong
    // one.
    if (module.bChecksumChecked && !module.bChecksumOk) ++report.nBadChecksums;
    if (module.bHasTrigger && module.eType == eTriggerType_PAUSE_PRODUCTION) ++report.nPauseTriggers;
    if (module.bHasTrigger && module.eType == eTriggerType_RESUME_PRODUCTION) ++report.nResumeTriggers;
    report.nBadSyncPackets += module.nBadSyncPackets;
    report.aModules.push_back(module);
  }
  // Start, pause, resume, pause, resume gives 1 + 2 = 3 segments. Resume, pause, resume gives 3 as
  // well, less the one taken off below, so 2.
  if (nModules > 0) report.nSegmentsFound = 1 + report.nResumeTriggers;
  if (!report.aModules.empty() && report.aModules.front().eType == eTriggerType_RESUME_PRODUCTION)
    --report.nSegmentsFound;  // that resume opens the first segment itself

  // Totals are reported in one line per kind, however many modules are affected; the details stay
  // in aModules.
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
