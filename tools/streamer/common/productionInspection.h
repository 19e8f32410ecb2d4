#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/common/productionConfig.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/common/productionInspector.h"

namespace Brenlow::Streamer::Tool {

// A production on disk as `inspect` sees it: its files, its configuration and the report on its
// data file, with the problems of configuration and data together.
struct cProductionInspection {
  std::filesystem::path dir;
  int32_t nPlaytimeId = 0;
  eBackend eKind = eBackend::eMpeg;
  cProductionFiles files;
  cProductionConfig config;
  // Why the library could not play it, naming the configuration file and the key; also the first
  // of the report's problems.
  std::optional<std::string> sPlayProblem;
  uint64_t nDataBytes = 0;
  cInspectGeometry geometry;
  cInspectReport report;
};

// Where the streamer looks for each module's trigger, for this back end and configuration.
cInspectGeometry inspectGeometryFor(eBackend eKind, const cProductionConfig& config);

// Reads and inspects a production; std::runtime_error names a missing directory or file or a
// bad configuration line.
cProductionInspection inspectProductionFiles(const std::filesystem::path& dir, int32_t nPlaytimeId, eBackend eKind);

}  // namespace Brenlow::Streamer::Tool
