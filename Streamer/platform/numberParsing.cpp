#include "Streamer/platform/numberParsing.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "Streamer/platform/errors.h"
#include "Streamer/platform/texts.h"

namespace Brenlow::Streamer {
namespace {

constexpr const char* kFormatMessage = "Input string was not in a correct format.";
constexpr const char* kOverflowMessage = "Value was either too large or too small for an Int32.";

// sNumber is an optional minus sign and one or more digits, already checked.
int32_t convert(std::string_view sNumber) {
  int32_t nValue = 0;
  const auto [pEnd, error] = std::from_chars(sNumber.data(), sNumber.data() + sNumber.size(), nValue);
  if (error == std::errc::result_out_of_range) throw cOverflowError(kOverflowMessage);
  if (error != std::errc{} || pEnd != sNumber.data() + sNumber.size()) throw cFormatError(kFormatMessage);
  return nValue;
}

}  // namespace

int32_t parseLeadingDigits(std::string_view sText) {
  const auto nDigits = static_cast<size_t>(std::ranges::find_if_not(sText, isDecimalDigit) - sText.begin());
  if (nDigits == 0) throw cFormatError(kFormatMessage);
  return convert(sText.substr(0, nDigits));
}

int32_t parseInt32(std::string_view sText) {
  sText = trimWhiteSpace(sText);
  // One sign at most; from_chars takes a minus sign but not a plus sign.
  const bool bPlus = sText.starts_with('+');
  if (bPlus) sText.remove_prefix(1);
  const std::string_view sDigits = !bPlus && sText.starts_with('-') ? sText.substr(1) : sText;
  if (sDigits.empty() || !std::ranges::all_of(sDigits, isDecimalDigit)) throw cFormatError(kFormatMessage);
  return convert(sText);
}

}  // namespace Brenlow::Streamer
