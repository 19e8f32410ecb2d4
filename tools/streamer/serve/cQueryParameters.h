#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Streamer/platform/tUtcTime.h"
#include "tools/streamer/schedule/cChannelZone.h"

namespace Brenlow::Streamer::Tool::Serve {

// The query parameters of a read, checked at the door: one the route does not know, one given
// twice or one of the wrong form is a cRequestError 400 naming it.
class cQueryParameters {
public:
  // The request's parameters as the HTTP library keeps them.
  cQueryParameters(const std::multimap<std::string, std::string>& params, std::initializer_list<std::string_view> asKnown);

  std::optional<std::string> Text(std::string_view sName) const;
  // An ISO 8601 instant with Z or an offset.
  std::optional<tUtcTime> Instant(std::string_view sName) const;
  std::optional<int32_t> Integer(std::string_view sName, int32_t nMin, int32_t nMax) const;
  // format=json (the default) or format=csv.
  bool Csv() const;
  // The span from=, to= names (either open), or date=YYYY-MM-DD, a local day of the zone (23 or
  // 25 hours at the changes of daylight-saving time); nothing when none is given.
  struct cSpan {
    std::optional<tUtcTime> dtFrom;
    std::optional<tUtcTime> dtTo;
  };
  std::optional<cSpan> Span(const Schedule::cChannelZone& zone) const;

private:
  std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace Brenlow::Streamer::Tool::Serve
