#pragma once

#include <string>

#include "tools/streamer/common/productionInspection.h"

namespace Brenlow::Streamer::Tool {

// A table of the modules and a summary, for people.
std::string inspectionText(const cProductionInspection& inspection);

// One JSON document with the same content, for scripts.
std::string inspectionJson(const cProductionInspection& inspection);

}  // namespace Brenlow::Streamer::Tool
