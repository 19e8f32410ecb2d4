#include "tools/streamer/serve/cContentRoot.h"

#include <algorithm>

#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// The library reads "\" as a directory separator, so a path that passed a check with it as a
// plain character could still climb out once the library opens it.
bool hasUnsafeCharacter(std::string_view sText) {
  return std::any_of(sText.begin(), sText.end(), [](char c) { return c == '\\' || c == '\0' || c == '\n' || c == '\r'; });
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

}  // namespace

cContentRoot::cContentRoot(const std::filesystem::path& root) : m_root(std::filesystem::canonical(root)) {}

std::filesystem::path cContentRoot::ResolveDirectory(std::string_view sDir) const {
  if (sDir.empty()) throw cRequestError(400, "dir is empty");
  if (hasUnsafeCharacter(sDir)) throw cRequestError(400, "dir holds a character that is not allowed (\\, NUL or a line end)");
  const std::filesystem::path given(sDir);
  for (const auto& part : given)
    if (part == "..") throw cRequestError(400, "dir must not climb with \"..\"");
  const std::filesystem::path joined = given.is_absolute() ? given : m_root / given;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(joined, error);
  // Checked before existence, so a request learns nothing about folders outside the root.
  if (!isInside(error ? joined.lexically_normal() : resolved, m_root))
    throw cRequestError(403, "dir lies outside the content root");
  if (error || !std::filesystem::is_directory(resolved, error) || error)
    throw cRequestError(400, "dir is no directory in the content root");
  return resolved;
}

void cContentRoot::CheckBaseName(std::string_view sBase) {
  if (sBase.empty()) throw cRequestError(400, "base is empty");
  if (sBase.size() > 200) throw cRequestError(400, "base is longer than 200 characters");
  if (hasUnsafeCharacter(sBase) || sBase.find('/') != std::string_view::npos || sBase == "." || sBase == "..")
    throw cRequestError(400, "base must be a plain file name");
}

}  // namespace Brenlow::Streamer::Tool::Serve
