#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// One file of the operator page, built into the program. The views point at static storage.
struct cOperatorAsset {
  std::string_view sPath;         // the request path that answers it: "/", "/operator.css", "/operator.js"
  std::string_view sContentType;  // for the Content-Type header, with its charset
  std::string_view sBytes;        // the file exactly as it stands in the repository
  std::string_view sEtag;         // a strong ETag: the file's SHA-256 in quotes
};

// Every file of the page, the page itself ("/") first.
std::span<const cOperatorAsset> operatorAssets() noexcept;

// The file that answers this request path (without its query); nothing for any other path.
std::optional<cOperatorAsset> findOperatorAsset(std::string_view sPath) noexcept;

}  // namespace Brenlow::Streamer::Tool
