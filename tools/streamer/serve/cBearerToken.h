#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// The token that POST requests must carry, read once from the token file. The token itself is
// never logged nor shown. Immutable; any thread.
class cBearerToken {
public:
  // Without a file every request is let in. std::runtime_error names a file that cannot be
  // read or holds no token.
  explicit cBearerToken(const std::optional<std::filesystem::path>& tokenFile);

  bool get_Required() const noexcept { return m_sToken.has_value(); }

  // Whether an Authorization header value lets the request in: "Bearer <token>", compared in
  // time that does not depend on where the texts differ.
  bool Admits(std::string_view sAuthorization) const;

  static bool equalInConstantTime(std::string_view sA, std::string_view sB);

private:
  std::optional<std::string> m_sToken;
};

}  // namespace Brenlow::Streamer::Tool::Serve
