#pragma once

#include <filesystem>
#include <memory>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// Reads and checks an MPEG-2 header description before anything plays, so a bad one is named at
// once: std::runtime_error, one line starting with the file, for a file that cannot be read, XML
// that does not parse, a PMT whose first child is no element, or a private data type that the
// back end does not know.
std::shared_ptr<cMpegHeaderInfo> readHeaderDescription(const std::filesystem::path& file);

}  // namespace Brenlow::Streamer::Tool
