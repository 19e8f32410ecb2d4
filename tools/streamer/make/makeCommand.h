#pragma once

#include "tools/streamer/make/productionWriter.h"

namespace Brenlow::Streamer::Tool {

// `streamer make`: writes the production and says what it wrote, its directory on the last line.
int runMake(const cMakeOptions& options);

}  // namespace Brenlow::Streamer::Tool
