#pragma once

namespace Brenlow::Streamer::Tool {

// Parses the command line and runs the subcommand. Returns the exit code: 0, 2 for a usage
// error (after CLI11's message), 1 for a failure reported by the subcommand itself; any other
// failure is raised as std::exception for main() to report.
int runCommandLine(int argc, char** argv);

}  // namespace Brenlow::Streamer::Tool
