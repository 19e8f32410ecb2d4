#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// The whole text as a decimal integer (a leading "-", or "+", allowed), when it lies from nMin
// to nMax; nothing for anything else: an empty text, spaces, a fraction, trailing characters,
// a value out of range. The one reading of integers of the command line, configs, URLs, the
// API and the database's answers.
template <std::integral tInteger>
std::optional<tInteger> parseInteger(std::string_view sText, tInteger nMin = std::numeric_limits<tInteger>::min(),
                                     tInteger nMax = std::numeric_limits<tInteger>::max()) noexcept {
  if (sText.starts_with('+')) sText.remove_prefix(1);
  if (sText.empty() || sText.starts_with('+')) return std::nullopt;
  tInteger nValue{};
  const char* const pEnd = sText.data() + sText.size();
  const auto [pStop, error] = std::from_chars(sText.data(), pEnd, nValue);
  if (error != std::errc() || pStop != pEnd || nValue < nMin || nValue > nMax) return std::nullopt;
  return nValue;
}

}  // namespace Brenlow::Streamer::Tool
