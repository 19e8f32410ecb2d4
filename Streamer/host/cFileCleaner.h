#pragma once

#include <string>

namespace Brenlow::Streamer {

// Deletes expired content folders.
class cFileCleaner {
public:
  cFileCleaner() = default;

  // Removes the folder and everything in it; a folder that no longer exists is left alone.
  // Refuses an empty path or a file-system root with cArgumentError, deleting nothing.
  void Delete(const std::string& sPath);
};

}  // namespace Brenlow::Streamer
