/*
 * Deletes a folder tree after normalising its path and turning away paths too broad to remove.
 */
#include "Streamer/host/cFileCleaner.h"

#include <filesystem>
#include <system_error>

#include "Streamer/platform/errors.h"
#include "Streamer/platform/paths.h"

namespace Brenlow::Streamer {

void cFileCleaner::Delete(const std::string& sPath) {
  if (sPath.empty()) throw cArgumentError("Refusing to delete an empty path!");
  // Normalising works on the text alone and folds "a/.." into ".", so the refusals below also
  // catch such spellings.
  std::filesystem::path folder = std::filesystem::path(toFileSystemPath(sPath)).lexically_normal();
  // "dir/" and "dir" name the same folder; a path of separators alone is the root.
  std::string sFolder = folder.string();
  while (sFolder.size() > 1 && sFolder.back() == '/') sFolder.pop_back();
  folder = sFolder;
  if (folder.empty() || folder == folder.root_path() || folder == "." || folder == "..")
    throw cArgumentError("Refusing to delete the folder '" + sPath + "'!");
  std::error_code ec;
  // Looks at a symbolic link itself, not its target, so a dangling link still counts as existing
  // and is removed.
  auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::exists(status)) return;
  std::filesystem::remove_all(folder, ec);
  if (ec) throw cIOError("Cannot delete '" + sPath + "': " + ec.message());
}

}  // namespace Brenlow::Streamer
