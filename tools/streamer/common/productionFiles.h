#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool {

// The two files of a production, named as the library opens them.
struct cProductionFiles {
  std::filesystem::path configFile;  // <dir>/<id>.config<suffix>
  std::filesystem::path dataFile;    // <dir>/<id>.modules<suffix>
};

cProductionFiles productionFiles(const std::filesystem::path& dir, int32_t nPlaytimeId, eBackend eKind);

// The sample MPEG-2 header description that `make` writes beside the production.
std::filesystem::path headerXmlFile(const std::filesystem::path& dir, int32_t nPlaytimeId);

// The whole file; std::runtime_error naming it when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& file);
std::string readTextFile(const std::filesystem::path& file);

// Writes the bytes, replacing the file; std::runtime_error naming it on failure.
void writeWholeFile(const std::filesystem::path& file, const void* pData, size_t nSize);

}  // namespace Brenlow::Streamer::Tool
