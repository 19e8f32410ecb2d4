/*
 * Turns a production folder and a playtime into a checked plan, and tells beforehand whether live
 * data would go on air. Read goes from the presence of the files to the configuration, then the
 * sizes, then the data file, so the first problem met is the one reported, as a bad request. The
 * platform and live-data questions answer with a line of text instead, which the caller may raise
 * or show.
 */
#include "tools/streamer/channel/cPlayPlan.h"

#include <algorithm>
#include <cctype>

#include "tools/streamer/channel/cChannelError.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/common/productionInspection.h"

namespace Brenlow::Streamer::Tool {

namespace {

cChannelError badRequest(const std::string& sWhy) { return cChannelError(cChannelError::eReason::eBadRequest, sWhy); }

std::string lowered(std::string_view sText) {
  std::string sLower(sText);
  // The lambda takes an unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(sLower.begin(), sLower.end(), sLower.begin(), [](unsigned char c) { return std::tolower(c); });
  return sLower;
}

}  // namespace

int64_t cPlayPlan::get_Modules() const noexcept {
  // A partial module at the end does not count: 1000 bytes at 300 a module give 3. A size of zero
  // or less gives 0 instead of a division by zero.
  return config.nStaticDataSize > 0 ? static_cast<int64_t>(nDataBytes / static_cast<uint64_t>(config.nStaticDataSize)) : 0;
}

cPlayPlan cPlayPlan::Read(const std::filesystem::path& dir, int32_t nPlaytime, eBackend eKind) {
  std::error_code error;
  // With an error code given, a failing file system call counts as not found here instead of
  // throwing past the one-line refusal.
  if (!std::filesystem::is_directory(dir, error)) throw badRequest("directory not found: " + dir.string());
  const cProductionFiles files = productionFiles(dir, nPlaytime, eKind);
  if (!std::filesystem::is_regular_file(files.dataFile, error))
    throw badRequest("data file not found: " + files.dataFile.string() + " (playtime " + std::to_string(nPlaytime) + ", " +
                     std::string(backendName(eKind)) + " back end)");
  cPlayPlan plan;
  plan.dir = dir;
  plan.nPlaytime = nPlaytime;
  plan.eKind = eKind;
  plan.dataFile = files.dataFile;
  try {
    const std::string sConfigFile = files.configFile.string();
    const Streamer::cProductionConfig read = Streamer::cProductionConfig::ReadFile(sConfigFile);
    if (const std::optional<std::string> sProblem = read.PlayProblem(sConfigFile, keepsDynamicSizeAsWritten(eKind)))
      throw badRequest(*sProblem);
    // The packet check below and the plan use these sizes, not the ones as read from the file.
    plan.config = sizesOfFirstCue(read, eKind);
    if (const int32_t nUnit = transportUnitSize(eKind); nUnit > 0 && plan.config.nStaticDataSize < nUnit)
      throw badRequest("module size " + std::to_string(plan.config.nStaticDataSize) + " in " + sConfigFile +
                       " holds no whole packet");
    if (plan.config.bUsesSegments) {
      const cProductionInspection inspection = inspectProductionFiles(dir, nPlaytime, eKind);
      plan.nDataBytes = inspection.nDataBytes;
      // The place in this list is the data-module number, which the schedule's break planning
      // counts on.
      for (const cModuleInspection& module : inspection.report.aModules) plan.aTriggers.push_back(module.eType);
    } else {
      plan.nDataBytes = std::filesystem::file_size(files.dataFile);
    }
  } catch (const cChannelError&) {
    // Refusals made inside the block pass on with their own line; other errors get their text from
    // libraryErrorText.
    throw;
  } catch (const std::exception& readError) {
    throw badRequest(libraryErrorText(readError));
  }
  return plan;
}

std::optional<std::string> platformProblem(std::string_view sPlatform) {
  const std::string sLower = lowered(sPlatform);
  if (sLower == "motorola" || sLower == "sa") return std::nullopt;
  return "unknown platform \"" + std::string(sPlatform) + "\" (expected motorola or sa; leave it out for none)";
}

std::optional<std::string> liveDataProblem(eBackend eKind, const std::optional<std::string>& sPlatform) {
  // OpenTV modules carry live data in their reserved area whatever the platform.
  if (eKind == eBackend::eOpenTv) return std::nullopt;
  if (!sPlatform) return "live data would be dropped: this channel has no platform (motorola or sa carry it)";
  if (platformProblem(*sPlatform)) return "live data would be dropped: platform \"" + *sPlatform + "\" does not carry it";
  return std::nullopt;
}

std::string checkedLiveDataFolder(const std::filesystem::path& dir, const std::string& sBase, eBackend eKind,
                                  int32_t nBlockSize) {
  // The send thread opens the data file alone; the configuration file's name only goes in a log line.
  const std::filesystem::path dataFile = dir / (sBase + ".modules" + std::string(transportSuffix(eKind)));
  std::error_code error;
  if (!std::filesystem::is_regular_file(dataFile, error)) throw badRequest("no live-data file " + dataFile.string());
  const uintmax_t nBytes = std::filesystem::file_size(dataFile, error);
  // A file of exactly one block passes. When the size cannot be read, or the block size is not
  // positive, this check is left out.
  if (!error && nBlockSize > 0 && nBytes < static_cast<uintmax_t>(nBlockSize))
    throw badRequest("live-data file " + dataFile.string() + " holds no whole block of " + std::to_string(nBlockSize) +
                     " bytes, so nothing of it would go on air");
  // The library joins the base name straight to the folder text.
  std::string sFolder = dir.string();
  // Either separator at the end is accepted as it is; otherwise "/a/b" becomes "/a/b/", so that
  // the base name "x" gives "/a/b/x" and not "/a/bx".
  if (!sFolder.ends_with('/') && !sFolder.ends_with('\\')) sFolder += '/';
  return sFolder;
}

}  // namespace Brenlow::Streamer::Tool
