/*
 * Copies a request's query parameters into a map once their names are checked, then converts
 * single values when a route asks. Text is the base of the other reads: an absent parameter gives
 * nothing, while a present one that does not parse raises a 400. Csv and Span build on these to
 * choose the output format and the time range.
 */
#include "tools/streamer/serve/cQueryParameters.h"

#include <algorithm>

#include "tools/streamer/common/integerText.h"
#include "tools/streamer/schedule/scheduleTime.h"
#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

// With from and to known, form= is refused and the message lists "from, to". A name left out of
// asKnown can never be found by the later reads.
cQueryParameters::cQueryParameters(const std::multimap<std::string, std::string>& params,
                                   std::initializer_list<std::string_view> asKnown) {
  for (const auto& [sName, sValue] : params) {
    if (std::find(asKnown.begin(), asKnown.end(), sName) == asKnown.end()) {
      std::string sKnown;
      for (const std::string_view sOne : asKnown) sKnown += (sKnown.empty() ? "" : ", ") + std::string(sOne);
      throw cRequestError(400, "unknown parameter \"" + sName + "\" (this read takes " + sKnown + ")");
    }
    // emplace leaves the first value in place and reports false for a repeat, even when both
    // values are equal.
    if (!m_values.emplace(sName, sValue).second) throw cRequestError(400, "parameter \"" + sName + "\" given twice");
  }
}

std::optional<std::string> cQueryParameters::Text(std::string_view sName) const {
  const auto found = m_values.find(sName);
  if (found == m_values.end()) return std::nullopt;
  return found->second;
}

std::optional<tUtcTime> cQueryParameters::Instant(std::string_view sName) const {
  const std::optional<std::string> sText = Text(sName);
  if (!sText) return std::nullopt;
  const std::optional<tUtcTime> instant = Schedule::parseInstant(*sText);
  if (!instant) throw cRequestError(400, "\"" + std::string(sName) + "\" must be " + std::string(Schedule::kInstantForm));
  return instant;
}

std::optional<int32_t> cQueryParameters::Integer(std::string_view sName, int32_t nMin, int32_t nMax) const {
  const std::optional<std::string> sText = Text(sName);
  if (!sText) return std::nullopt;
  const std::optional<int32_t> nValue = parseInteger<int32_t>(*sText, nMin, nMax);
  if (!nValue)
    throw cRequestError(400, "\"" + std::string(sName) + "\" must be an integer from " + std::to_string(nMin) + " to " +
                                 std::to_string(nMax));
  return nValue;
}

bool cQueryParameters::Csv() const {
  const std::optional<std::string> sFormat = Text("format");
  if (!sFormat || *sFormat == "json") return false;
  if (*sFormat == "csv") return true;
  throw cRequestError(400, "\"format\" must be json or csv");
}

std::optional<cQueryParameters::cSpan> cQueryParameters::Span(const Schedule::cChannelZone& zone) const {
  const std::optional<std::string> sDate = Text("date");
  if (sDate) {
    // Tests presence, not content: an empty from= beside a date is refused too.
    if (Text("from") || Text("to")) throw cRequestError(400, "\"date\" names a day: it goes without \"from\" and \"to\"");
    const auto date = Schedule::parseLocalDate(*sDate);
    if (!date) throw cRequestError(400, "\"date\" must be a day of the calendar, YYYY-MM-DD");
    const auto [dtFrom, dtTo] = zone.Day(*date);
    return cSpan{dtFrom, dtTo};
  }
  cSpan span{Instant("from"), Instant("to")};
  if (!span.dtFrom && !span.dtTo) return std::nullopt;
  // Equal instants pass, and a span with one end open has nothing to compare.
  if (span.dtFrom && span.dtTo && *span.dtTo < *span.dtFrom) throw cRequestError(400, "\"to\" lies before \"from\"");
  return span;
}

}  // namespace Brenlow::Streamer::Tool::Serve
