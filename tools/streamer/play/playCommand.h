#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Tool {

// The options of `streamer play`, as given on the command line.
struct cPlayOptions {
  std::filesystem::path dir;
  int32_t nPlaytimeId = 1;
  std::optional<std::string> sBackend;  // none: the one whose data file is there
  std::vector<std::string> asOut;  // a file or URL; two rtp:// URLs for two paths
  bool bStdout = false;
  std::optional<std::string> sUdpTarget;
  bool bPsi = true;                  // MPEG-2: PAT and PMT
  std::optional<int64_t> nMuxRate;   // MPEG-2: constant bit rate
  int32_t nProgram = 1;
  int32_t nPmtPid = 0x100;
  std::optional<std::string> sPlatform;
  std::optional<std::filesystem::path> headerXml;
  bool bDeleteExpired = false;
  bool bStartPaused = false;
  bool bFast = false;
  std::optional<double> breakSeconds;
  int32_t nLogLevel = 2;
  std::optional<std::filesystem::path> commandsFile;
  std::optional<int64_t> nMaxModules;
};

// Sets up a streamer for the back end, cues and plays one playtime to its end or a stop, with
// operator commands from standard input. Returns the exit code; std::runtime_error names the
// value or file at fault when the play cannot start.
int runPlay(const cPlayOptions& options);

}  // namespace Brenlow::Streamer::Tool
