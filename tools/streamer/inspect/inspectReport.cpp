#include "tools/streamer/inspect/inspectReport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace Brenlow::Streamer::Tool {

namespace {

std::string durationsText(const std::vector<int32_t>& alDurations) {
  std::string sText;
  for (size_t i = 0; i < alDurations.size(); ++i) sText += (i ? ", " : "") + std::to_string(alDurations[i]);
  return sText;
}

std::string checksumText(const cModuleInspection& module) {
  if (!module.bHasTrigger) return "-";
  if (!module.bChecksumChecked) return "n/a";
  return module.bChecksumOk ? "ok" : "WRONG";
}

}  // namespace

std::string inspectionText(const cProductionInspection& inspection) {
  const cInspectReport& report = inspection.report;
  std::string sOut;
  sOut += fmt::format("Production {} ({}) in {}\n", inspection.nPlaytimeId, backendName(inspection.eKind),
                      inspection.dir.string());
  sOut += fmt::format("  configuration: {}\n", inspection.files.configFile.string());
  sOut += fmt::format("  data:          {} ({} bytes)\n", inspection.files.dataFile.string(), inspection.nDataBytes);
  sOut += fmt::format("  module size {}, transport module size {}, dynamic size {}, segment durations: {}\n",
                      inspection.config.nStaticDataSize, inspection.config.nTransportModuleSize,
                      inspection.config.nDynamicDataSize,
                      inspection.config.bUsesSegments ? durationsText(inspection.config.alSegmentDurations) : "none");
  sOut += fmt::format("{:>6} {:>10}  {:<18} {:>20}  {}\n", "index", "offset", "trigger", "uid", "checksum");
  for (const cModuleInspection& module : report.aModules) {
    const std::string sTrigger = module.bHasTrigger ? std::string(triggerTypeName(module.eType)) : "(none)";
    const std::string sUid = module.bHasTrigger ? std::to_string(module.nUid) : "-";
    sOut += fmt::format("{:>6} {:>10}  {:<18} {:>20}  {}\n", module.nIndex, module.nOffset, sTrigger, sUid,
                        checksumText(module));
  }
  sOut += fmt::format("Summary: {} module(s), {} segment(s) found ({} pause, {} resume trigger(s))",
                      report.aModules.size(), report.nSegmentsFound, report.nPauseTriggers, report.nResumeTriggers);
  if (report.asProblems.empty()) return sOut + ", no problems.\n";
  sOut += fmt::format(", {} problem(s):\n", report.asProblems.size());
  for (const std::string& sProblem : report.asProblems) sOut += "  - " + sProblem + "\n";
  return sOut;
}

std::string inspectionJson(const cProductionInspection& inspection) {
  const cInspectReport& report = inspection.report;
  // ordered_json keeps the fields in the order they are written here.
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const cModuleInspection& module : report.aModules) {
    nlohmann::ordered_json entry{{"index", module.nIndex}, {"offset", module.nOffset}, {"hasTrigger", module.bHasTrigger}};
    if (module.bHasTrigger) {
      entry["trigger"] = triggerTypeName(module.eType);
      entry["command"] = int32_t{module.nCommand};
      entry["uid"] = module.nUid;
      entry["checksumOk"] = module.bChecksumChecked && module.bChecksumOk;
    }
    modules.push_back(std::move(entry));
  }
  const nlohmann::ordered_json document{
      {"playtime", inspection.nPlaytimeId},
      {"backend", backendName(inspection.eKind)},
      {"directory", inspection.dir.string()},
      {"configFile", inspection.files.configFile.string()},
      {"dataFile", inspection.files.dataFile.string()},
      {"dataBytes", inspection.nDataBytes},
      {"moduleSize", inspection.config.nStaticDataSize},
      {"transportModuleSize", inspection.config.nTransportModuleSize},
      {"dynamicDataSize", inspection.config.nDynamicDataSize},
      {"usesSegments", inspection.config.bUsesSegments},
      {"segmentDurations", inspection.config.alSegmentDurations},
      {"modules", std::move(modules)},
      {"summary",
       {{"modules", uint64_t{report.aModules.size()}},
        {"segmentsFound", report.nSegmentsFound},
        {"pauseTriggers", report.nPauseTriggers},
        {"resumeTriggers", report.nResumeTriggers},
        {"modulesWithoutTrigger", report.nModulesWithoutTrigger},
        {"badChecksums", report.nBadChecksums},
        {"trailingBytes", report.nTrailingBytes},
        {"problems", report.asProblems}}},
  };
  // A path need not be UTF-8; its broken bytes become U+FFFD, so the document is always valid.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace Brenlow::Streamer::Tool
