/*
 * Gathers what can be said about a production on disk before it plays. The configuration is read
 * first, since its sizes give the geometry by which the data file is cut into modules and searched
 * for triggers. The resulting report then collects the problems of the configuration, both by
 * itself and against the data.
 */
#include "tools/streamer/common/productionInspection.h"

#include <stdexcept>
#include <string>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Appends to the report the problems that need the configuration. It must run after
// inspectProduction, because it compares the configured segments with the modules and triggers
// counted there.
void addConfigProblems(cProductionInspection& inspection) {
  const cProductionConfig& config = inspection.config;
  auto& asProblems = inspection.report.asProblems;
  const std::string sSize = std::to_string(config.nStaticDataSize);
  const std::string sUnit = std::to_string(transportUnitSize(inspection.eKind));
  constexpr int32_t nOpenTvHeader = cStreamerOpen::smk_nModuleHeaderSize;
  switch (inspection.eKind) {
    case eBackend::eMpeg:
      // A size of 0 or less is left out here because inspectProduction already reports it as not
      // positive. With a unit of 188 bytes, for example, 1880 passes as ten packets and 1900 is
      // reported, being 20 bytes over.
      if (config.nStaticDataSize > 0 && config.nStaticDataSize % transportUnitSize(inspection.eKind) != 0)
        asProblems.push_back("module size " + sSize + " is not a whole number of " + sUnit + "-byte packets");
      break;
    case eBackend::eVbi:
      if (config.nStaticDataSize > 0 && config.nStaticDataSize % transportUnitSize(inspection.eKind) != 0)
        asProblems.push_back("module size " + sSize + " is not a whole number of " + sUnit + "-byte lines");
      break;
    case eBackend::eOpenTv:
      // On this back end the transport module and the data file's record have to be the same size.
      if (config.nTransportModuleSize != config.nStaticDataSize)
        asProblems.push_back("transportModuleSize " + std::to_string(config.nTransportModuleSize) +
                             " differs from the module size " + sSize);
      // The dynamic part has to fit in what the header leaves of the module: with a 20-byte
      // header, a 1000-byte module would take at most 980 dynamic bytes. A module shorter than the
      // header gets just the first message.
      if (config.nStaticDataSize > 0 && config.nStaticDataSize < nOpenTvHeader)
        asProblems.push_back("module size " + sSize + " is below the " + std::to_string(nOpenTvHeader) +
                             "-byte OpenTV header");
      else if (config.nDynamicDataSize < 0 || config.nDynamicDataSize > config.nStaticDataSize - nOpenTvHeader)
        asProblems.push_back("dynamicDataSize " + std::to_string(config.nDynamicDataSize) + " overlaps the " +
                             std::to_string(nOpenTvHeader) + "-byte OpenTV header");
      break;
  }
  const cInspectReport& report = inspection.report;
  // With no module found there is nothing to compare, and a mismatch would merely repeat the
  // problem already reported.
  if (config.bUsesSegments && !report.aModules.empty() &&
      config.alSegmentDurations.size() != report.nSegmentsFound)
    asProblems.push_back("the configuration lists " + std::to_string(config.alSegmentDurations.size()) +
                         " segment duration(s), the data has " + std::to_string(report.nSegmentsFound) +
                         " segment(s)");
  // A module without a trigger keeps the type tick, so a resume here comes from a trigger really
  // found.
  if (config.bUsesSegments && !report.aModules.empty() &&
      report.aModules.front().eType == eTriggerType_RESUME_PRODUCTION)
    asProblems.push_back("the first module carries a resume trigger, which ends a segmented play at once");
  if (!config.bUsesSegments && (report.nPauseTriggers > 0 || report.nResumeTriggers > 0))
    asProblems.push_back("the configuration lists no segment durations, so pause and resume triggers pass unchanged");
}

}  // namespace

cInspectGeometry inspectGeometryFor(eBackend eKind, const cProductionConfig& config) {
  cInspectGeometry geometry;
  geometry.nModuleSize = config.nStaticDataSize;
  geometry.nHeaderSize = transportHeaderSize(eKind);
  // OpenTV counts the whole transport module as the first packet.
  geometry.nPacketSize = eKind == eBackend::eOpenTv ? config.nTransportModuleSize : transportUnitSize(eKind);
  // 0 switches the sync byte check off for the other back ends.
  geometry.nSyncPacketSize = eKind == eBackend::eMpeg ? transportUnitSize(eKind) : 0;
  return geometry;
}

cProductionInspection inspectProductionFiles(const std::filesystem::path& dir, int32_t nPlaytimeId, eBackend eKind) {
  std::error_code error;
  // With an error_code these tests return false instead of throwing, so a path that cannot be
  // examined also counts as not found.
  if (!std::filesystem::is_directory(dir, error)) throw std::runtime_error("directory not found: " + dir.string());
  cProductionInspection inspection;
  inspection.dir = dir;
  inspection.nPlaytimeId = nPlaytimeId;
  inspection.eKind = eKind;
  inspection.files = productionFiles(dir, nPlaytimeId, eKind);
  if (!std::filesystem::exists(inspection.files.dataFile, error))
    throw std::runtime_error("data file not found: " + inspection.files.dataFile.string());
  if (!std::filesystem::exists(inspection.files.configFile, error))
    throw std::runtime_error("configuration file not found: " + inspection.files.configFile.string());
  // The library's own object is kept, not just the sizes, because PlayProblem below needs it.
  const Streamer::cProductionConfig read = Streamer::cProductionConfig::ReadFile(inspection.files.configFile.string());
  inspection.config = sizesOfFirstCue(read, eKind);
  const std::vector<uint8_t> aData = readWholeFile(inspection.files.dataFile);
  inspection.nDataBytes = aData.size();
  inspection.geometry = inspectGeometryFor(eKind, inspection.config);
  // A geometry that does not fit is reported as a problem rather than thrown, so the remaining
  // checks still run.
  inspection.report = inspectProduction(aData, inspection.geometry);
  inspection.sPlayProblem = read.PlayProblem(inspection.files.configFile.string(), keepsDynamicSizeAsWritten(eKind));
  // Inserted at the front, before addConfigProblems appends, so the order is: what stops the play,
  // then the data's problems, then the configuration's.
  if (inspection.sPlayProblem) inspection.report.asProblems.insert(inspection.report.asProblems.begin(), *inspection.sPlayProblem);
  addConfigProblems(inspection);
  return inspection;
}

}  // namespace Brenlow::Streamer::Tool
