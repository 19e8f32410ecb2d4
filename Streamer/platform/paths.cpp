/*
 * Turns system file names into paths and tests them for existence.
 */
#include "Streamer/platform/paths.h"

#include <sys/stat.h>

#include <algorithm>

namespace Brenlow::Streamer {

std::string toFileSystemPath(std::string_view sFileName) {
  std::string sPath(sFileName);
  std::replace(sPath.begin(), sPath.end(), '\\', '/');
  return sPath;
}

bool fileExists(std::string_view sFileName) {
  struct stat status {};
  // stat follows links, so a dangling one counts as missing.
  return ::stat(toFileSystemPath(sFileName).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace Brenlow::Streamer
