#pragma once

#include <cstdint>
#include <filesystem>

namespace Brenlow::Streamer::Tool::Serve {

// The options of `streamer serve`, as given on the command line.
struct cServeOptions {
  std::filesystem::path configFile;
  bool bCheck = false;  // check the configuration as a start would, and exit
  bool bLogJson = false;
  int32_t nLogLevel = 3;
};

// Runs the playout service until SIGTERM or SIGINT: every channel of the configuration, the
// plays kept from the last run put back on air, the HTTP API. Returns the exit code; a
// configuration or a resource that cannot be used is reported in one line and gives 1.
int runServe(const cServeOptions& options);

}  // namespace Brenlow::Streamer::Tool::Serve
