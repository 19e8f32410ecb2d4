#pragma once

#include <string>
#include <string_view>

namespace Brenlow::Streamer {

// The one place where a system file name becomes a file-system path: every "\" is read as "/".
std::string toFileSystemPath(std::string_view sFileName);

// True when a file of that name exists (a regular file or anything else that is not a folder).
bool fileExists(std::string_view sFileName);

}  // namespace Brenlow::Streamer
