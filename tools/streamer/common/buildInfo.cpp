/*
 * Collects the program's version, its commit and the versions of its libraries into one record.
 * The first call of buildInfo builds the list and keeps it until the process ends, and later calls
 * return the same record. versionText formats that record, so the text and the record agree.
 */
#include "tools/streamer/common/buildInfo.h"

#include <CLI/Version.hpp>
#include <fmt/format.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <librist/librist.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <spdlog/version.h>
#include <sqlite3.h>
#include <srt/srt.h>
#include <toml++/impl/version.h>

#include <vector>

#ifndef STREAMER_VERSION
#error "STREAMER_VERSION is set by the build"
#endif
#ifndef STREAMER_COMMIT
#define STREAMER_COMMIT "unknown"
#endif

namespace Brenlow::Streamer::Tool {

namespace {

// Header-only libraries by the version compiled in; shared C libraries by the one loaded, which
// a package upgrade may have moved on since the build.
std::vector<cLibraryVersion> libraries() {
  const int nPq = PQlibVersion();
  const uint32_t nSrt = srt_getversion();  // major << 16 | minor << 8 | patch
  // The packed numbers are taken apart by division: an FMT_VERSION of 100201 gives 10, 2 and 1,
  // hence "10.2.1". pugixml keeps its minor version in tens, so 1140 gives 1 and 14, hence "1.14".
  return {
      {"fmt", fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100)},
      {"pugixml", fmt::format("{}.{}", PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10)},
      {"SQLite", sqlite3_libversion()},
      // Since PostgreSQL 10 the number is major * 10000 + minor.
      {"libpq", fmt::format("{}.{}", nPq / 10000, nPq % 10000)},
      {"cpp-httplib", CPPHTTPLIB_VERSION},
      {"toml++", fmt::format("{}.{}.{}", TOML_LIB_MAJOR, TOML_LIB_MINOR, TOML_LIB_PATCH)},
      {"nlohmann-json", fmt::format("{}.{}.{}", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                                    NLOHMANN_JSON_VERSION_PATCH)},
      {"CLI11", CLI11_VERSION},
      {"spdlog", fmt::format("{}.{}.{}", SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR, SPDLOG_VER_PATCH)},
      {"libsrt", fmt::format("{}.{}.{}", nSrt >> 16, (nSrt >> 8) & 0xFF, nSrt & 0xFF)},
      {"librist", librist_version()},
  };
}

}  // namespace

const cBuildInfo& buildInfo() {
  // The record holds only a span over this vector, so the vector must be static too and be made
  // first. A local one would leave the span dangling after the return.
  static const std::vector<cLibraryVersion> aLibraries = libraries();
  static const cBuildInfo info{STREAMER_VERSION, STREAMER_COMMIT, aLibraries};
  return info;
}

std::string versionText() {
  const cBuildInfo& info = buildInfo();
  std::string sText = fmt::format("streamer {} (commit {})\n", info.sVersion, info.sCommit);
  for (const cLibraryVersion& library : info.aLibraries)
    sText += fmt::format("  {} {}\n", library.sName, library.sVersion);
  return sText;
}

}  // namespace Brenlow::Streamer::Tool
