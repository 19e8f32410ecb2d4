#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool {

// The options of `streamer make`, as given on the command line.
struct cMakeOptions {
  std::string sBackend = "mpeg";
  std::optional<std::filesystem::path> dir;  // none: a fresh temporary directory
  int32_t nPlaytimeId = 1;
  int32_t nSegments = 3;                     // 0: one run of modules without segments
  int32_t nModulesPerSegment = 4;
  std::optional<int32_t> nModuleSize;        // none: the back end's usual size
  uint64_t nUid = 1;
};

// What `make` wrote.
struct cMadeProduction {
  std::filesystem::path dir;
  std::filesystem::path configFile;
  std::filesystem::path dataFile;
  std::optional<std::filesystem::path> headerXmlFile;  // MPEG-2 only
  eBackend eKind = eBackend::eMpeg;
  int32_t nModules = 0;
  int32_t nModuleSize = 0;
};

// Checks the options and writes the production: its configuration file, its data file and,
// for MPEG-2, a sample header description. std::runtime_error names the value or file at fault.
cMadeProduction writeProduction(const cMakeOptions& options);

// The text of the sample header description for the made MPEG-2 modules.
std::string sampleHeaderXml();

}  // namespace Brenlow::Streamer::Tool
