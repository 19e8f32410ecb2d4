// streamer: the host program of the Streamer library (make, inspect, play, serve).
#include <signal.h>

#include <cstdio>
#include <exception>

#include "tools/streamer/cli.h"

int main(int argc, char** argv) {
  // A closed output pipe is reported as a write error, not a silent death.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  try {
    return Brenlow::Streamer::Tool::runCommandLine(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "streamer: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "streamer: unexpected failure\n");
  }
  return 1;
}
