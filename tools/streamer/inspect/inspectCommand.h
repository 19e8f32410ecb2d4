#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Brenlow::Streamer::Tool {

// `streamer inspect`: the report on a production, as text or one JSON document; without a back
// end, the one whose data file the directory holds.
int runInspect(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::optional<std::string>& sBackend,
               bool bJson);

}  // namespace Brenlow::Streamer::Tool
