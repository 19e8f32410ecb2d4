#pragma once

#include <filesystem>
#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// The one folder whose content the API may play. Directories given through the API are
// resolved (links included) and refused unless they lie inside it. Immutable; any thread.
class cContentRoot {
public:
  // root must exist; it is resolved once here.
  explicit cContentRoot(const std::filesystem::path& root);

  const std::filesystem::path& get_Path() const noexcept { return m_root; }

  // The resolved directory for a text from a request, relative to the root or absolute.
  // cRequestError 400 for a text that is no plain path (empty, NUL, "\", a ".." step) or no
  // directory, 403 for one that resolves outside the root.
  std::filesystem::path ResolveDirectory(std::string_view sDir) const;

  // A base name of live-data files: one plain file-name part.
  static void CheckBaseName(std::string_view sBase);

private:
  std::filesystem::path m_root;
};

}  // namespace Brenlow::Streamer::Tool::Serve
