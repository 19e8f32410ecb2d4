#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/common/productionConfig.h"

namespace Brenlow::Streamer::Tool {

// A production as a channel plays it, read and checked before anything plays: one set of checks
// for `play` and `serve`, so both refuse the same things with the same line.
struct cPlayPlan {
  std::filesystem::path dir;
  int32_t nPlaytime = 0;
  eBackend eKind = eBackend::eMpeg;
  cProductionConfig config;             // the sizes the library's first cue gives
  std::filesystem::path dataFile;
  uint64_t nDataBytes = 0;
  std::vector<eTriggerType> aTriggers;  // of each data-file module; a segmented production's only

  // Whole modules in the data file.
  int64_t get_Modules() const noexcept;

  // Reads the production as `inspect` does and refuses one whose files are missing or whose sizes
  // the send thread could not play, in one line that names the file and the key
  // (cChannelError, bad request). Only a segmented production has breaks to find, so only its
  // data file is read through.
  static cPlayPlan Read(const std::filesystem::path& dir, int32_t nPlaytime, eBackend eKind);
};


// The platform values the library acts on ("motorola", "sa", in any case): any other value drops
// live data without a word, so it is refused. The line saying why, or nothing for a good one.
std::optional<std::string> platformProblem(std::string_view sPlatform);

// Why live data on this back end and platform would be dropped, or nothing when it goes on air.
std::optional<std::string> liveDataProblem(eBackend eKind, const std::optional<std::string>& sPlatform);

// The data file of a live-data item in dir, present and holding a whole block of nBlockSize bytes
// (cChannelError, bad request, naming it otherwise), and the folder text the library joins the
// base name to.
std::string checkedLiveDataFolder(const std::filesystem::path& dir, const std::string& sBase, eBackend eKind,
                                  int32_t nBlockSize);

}  // namespace Brenlow::Streamer::Tool
