#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Brenlow::Streamer::Tool::Serve {

// The JSON body of a POST, checked field by field: a body that is no JSON object, a field of the
// wrong type or one the operation does not know is a cRequestError 400 naming it, in quotes, so
// that "400" and the name never run together into a quantity.
class cApiRequest {
public:
  // An empty body reads as {}.
  cApiRequest(std::string_view sBody, std::set<std::string> asKnownFields);

  std::optional<std::string> String(const char* sField) const;
  std::optional<bool> Bool(const char* sField) const;
  // An integer from nMin to nMax; sWhat says what it counts in a refusal.
  std::optional<int64_t> Integer(const char* sField, int64_t nMin, int64_t nMax,
                                 const char* sWhat = "an integer") const;

  std::string RequiredString(const char* sField) const;
  int64_t RequiredInteger(const char* sField, int64_t nMin, int64_t nMax, const char* sWhat = "an integer") const;

private:
  nlohmann::json m_body;
};

}  // namespace Brenlow::Streamer::Tool::Serve
