#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tools/streamer/backendKind.h"

namespace Brenlow::Streamer::Tool {

// What a production's configuration file says, read by the rules the library cues with, and
// the dynamic size derived the same way.
struct cProductionConfig {
  int32_t nTransportModuleSize = 0;
  int32_t nStaticDataSize = 0;  // "currentDataTypeModuleSize": one record of the data file
  int32_t nDataType = 0;
  int32_t nDynamicDataSize = 0;
  bool bUsesSegments = false;
  std::vector<int32_t> alSegmentDurations;
};

// Parses the text of a configuration file; std::runtime_error naming sFileName and the line
// for a value that is not a number.
cProductionConfig parseProductionConfig(std::string_view sText, eBackend eKind, std::string_view sFileName);

cProductionConfig readProductionConfig(const std::filesystem::path& file, eBackend eKind);

}  // namespace Brenlow::Streamer::Tool
