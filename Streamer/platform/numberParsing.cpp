#include "Streamer/platform/numberParsing.h"

#include <limits>

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {
namespace {

constexpr const char* kFormatMessage = "Input string was not in a correct format.";
constexpr const char* kOverflowMessage = "Value was either too large or too small for an Int32.";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The magnitude of a run of digits, stopping as soon as it passes nLimit so that no run overflows.
int64_t magnitudeOf(std::string_view sDigits, int64_t nLimit) {
  int64_t nValue = 0;
  for (char c : sDigits) {
    nValue = nValue * 10 + (c - '0');
    if (nValue > nLimit) throw cOverflowError(kOverflowMessage);
  }
  return nValue;
}

}  // namespace

int32_t parseLeadingDigits(std::string_view sText) {
  size_t nDigits = 0;
  while (nDigits < sText.size() && isDigit(sText[nDigits])) ++nDigits;
  if (nDigits == 0) throw cFormatError(kFormatMessage);
  return static_cast<int32_t>(magnitudeOf(sText.substr(0, nDigits), std::numeric_limits<int32_t>::max()));
}

int32_t parseInt32(std::string_view sText) {
  size_t nBegin = 0;
  size_t nEnd = sText.size();
  while (nBegin < nEnd && isWhiteSpace(sText[nBegin])) ++nBegin;
  while (nEnd > nBegin && isWhiteSpace(sText[nEnd - 1])) --nEnd;

  bool bNegative = false;
  if (nBegin < nEnd && (sText[nBegin] == '+' || sText[nBegin] == '-')) {
    bNegative = sText[nBegin] == '-';
    ++nBegin;
  }
  const std::string_view sDigits = sText.substr(nBegin, nEnd - nBegin);
  if (sDigits.empty()) throw cFormatError(kFormatMessage);
  for (char c : sDigits) {
    if (!isDigit(c)) throw cFormatError(kFormatMessage);
  }

  const int64_t nLimit = bNegative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
  const int64_t nMagnitude = magnitudeOf(sDigits, nLimit);
  return static_cast<int32_t>(bNegative ? -nMagnitude : nMagnitude);
}

}  // namespace Brenlow::Streamer
