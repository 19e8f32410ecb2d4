#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// One library the program is built with, and the version it reports.
struct cLibraryVersion {
  std::string_view sName;
  std::string sVersion;
};

// What a build is: the project's version, the commit it was configured from ("unknown" outside
// a checkout) and every library linked in. One home for `--version`, GET /api/version and the
// streamer_build_info metric.
struct cBuildInfo {
  std::string_view sVersion;
  std::string_view sCommit;
  std::span<const cLibraryVersion> aLibraries;
};

const cBuildInfo& buildInfo();

// "streamer 1.0.0 (commit abc123)" and one line per library: the text of `streamer --version`.
std::string versionText();

}  // namespace Brenlow::Streamer::Tool
