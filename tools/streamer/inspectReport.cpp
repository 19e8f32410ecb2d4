#include "tools/streamer/inspectReport.h"

#include <fmt/format.h>

#include "tools/streamer/jsonWriter.h"

namespace Brenlow::Streamer::Tool {

namespace {

std::string durationsText(const std::vector<int32_t>& alDurations) {
  std::string sText;
  // The separator goes before each item but the first, so 1000 and 2000 give "1000, 2000" and an
  // empty list gives an empty text.
  for (size_t i = 0; i < alDurations.size(); ++i) sText += (i ? ", " : "") + std::to_string(alDurations[i]);
  return sText;
}

// The order of the tests matters: "WRONG" is reached only for a trigger whose checksum was really
// compared.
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
  // These widths must match those of the rows below. Twenty columns hold the longest 64-bit
  // decimal number; a longer trigger name would push its row to the right, not be cut.
  sOut += fmt::format("{:>6} {:>10}  {:<18} {:>20}  {}\n", "index", "offset", "trigger", "uid", "checksum");
  for (const cModuleInspection& module : report.aModules) {
    const std::string sTrigger = module.bHasTrigger ? std::string(triggerTypeName(module.eType)) : "(none)";
    const std::string sUid = module.bHasTrigger ? std::to_string(module.nUid) : "-";
    sOut += fmt::format("{:>6} {:>10}  {:<18} {:>20}  {}\n", module.nIndex, module.nOffset, sTrigger, sUid,
                        checksumText(module));
  }
  // No line break yet: the sentence is finished below, by "no problems" or by the number of
  // problems and their list.
  sOut += fmt::format("Summary: {} module(s), {} segment(s) found ({} pause, {} resume trigger(s))",
                      report.aModules.size(), report.nSegmentsFound, report.nPauseTriggers, report.nResumeTriggers);
  if (report.asProblems.empty()) return sOut + ", no problems.\n";
  sOut += fmt::format(", {} problem(s):\n", report.asProblems.size());
  for (const std::string& sProblem : report.asProblems) sOut += "  - " + sProblem + "\n";
  return sOut;
}

std::string inspectionJson(const cProductionInspection& inspection) {
  const cInspectReport& report = inspection.report;
  std::string sOut;
  cJsonWriter json(sOut);
  json.beginObject();
  json.field("playtime", inspection.nPlaytimeId);
  json.field("backend", backendName(inspection.eKind));
  json.field("directory", inspection.dir.string());
  json.field("configFile", inspection.files.configFile.string());
  json.field("dataFile", inspection.files.dataFile.string());
  json.field("dataBytes", inspection.nDataBytes);
  json.field("moduleSize", inspection.config.nStaticDataSize);
  json.field("transportModuleSize", inspection.config.nTransportModuleSize);
  json.field("dynamicDataSize", inspection.config.nDynamicDataSize);
  json.field("usesSegments", inspection.config.bUsesSegments);
  json.key("segmentDurations");
  json.beginArray();
  for (int32_t nDuration : inspection.config.alSegmentDurations) json.value(nDuration);
  json.endArray();
  json.key("modules");
  json.beginArray();
  for (const cModuleInspection& module : report.aModules) {
    json.beginObject();
    json.field("index", module.nIndex);
    json.field("offset", module.nOffset);
    json.field("hasTrigger", module.bHasTrigger);
    if (module.bHasTrigger) {
      json.field("trigger", triggerTypeName(module.eType));
      json.field("command", int32_t{module.nCommand});
      json.field("uid", module.nUid);
      json.field("checksumOk", module.bChecksumChecked && module.bChecksumOk);
    }
    json.endObject();
  }
  json.endArray();
  json.key("summary");
  json.beginObject();
  json.field("modules", uint64_t{report.aModules.size()});
  json.field("segmentsFound", report.nSegmentsFound);
  json.field("pauseTriggers", report.nPauseTriggers);
  json.field("resumeTriggers", report.nResumeTriggers);
  json.field("modulesWithoutTrigger", report.nModulesWithoutTrigger);
  json.field("badChecksums", report.nBadChecksums);
  json.field("trailingBytes", report.nTrailingBytes);
  json.key("problems");
  json.beginArray();
  for (const std::string& sProblem : report.asProblems) json.value(sProblem);
  json.endArray();
  json.endObject();
  json.endObject();
  return sOut + "\n";
}

}  // namespace Brenlow::Streamer::Tool
