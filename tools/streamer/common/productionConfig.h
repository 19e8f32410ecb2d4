#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Streamer/core/cProductionConfig.h"
#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool {

// The sizes a first cue of a production's configuration file gives on a back end, as the
// library reads the file (Streamer::cProductionConfig); 0 for a key the file does not name.
struct cProductionConfig {
  int32_t nTransportModuleSize = 0;
  int32_t nStaticDataSize = 0;  // "currentDataTypeModuleSize": one record of the data file
  int32_t nDataType = 0;
  int32_t nDynamicDataSize = 0;
  bool bUsesSegments = false;
  std::vector<int32_t> alSegmentDurations;
};

cProductionConfig sizesOfFirstCue(const Streamer::cProductionConfig& read, eBackend eKind);

// Reads the file with the library's reader; its errors (a missing file, a value that does not
// read, naming the file and line) go out unchanged.
cProductionConfig readProductionConfig(const std::filesystem::path& file, eBackend eKind);

}  // namespace Brenlow::Streamer::Tool
