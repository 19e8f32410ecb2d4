#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve {

// What the checks of a start found in a configuration that loadServeConfig took.
struct cServeCheck {
  // One line per problem, naming the file, the channel (where it is one's) and the key.
  std::vector<std::string> asProblems;
  // With no problem: the line `serve --check` prints, "ok ...".
  std::string sSummary;
};

// Every check a start makes of the machine before anything goes on air, changing nothing: the
// address to listen on, the content root, the token file, the as-run database and its schema
// version, each channel's header description and output (a file's folder writable and the file,
// if there, too; a UDP or RTP destination resolved and its socket options taken), and channels
// that share an output. `serve --check` prints what it finds; `serve` refuses to start on it.
cServeCheck checkServeConfig(const cServeConfig& config);

}  // namespace Brenlow::Streamer::Tool::Serve
