#pragma once

#include <string>
#include <string_view>

namespace Brenlow::Streamer {

// A space, tab, line feed, vertical tab, form feed or carriage return.
constexpr bool isWhiteSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool isDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The text without its leading and trailing white space; a view of the same characters.
constexpr std::string_view trimWhiteSpace(std::string_view sText) noexcept {
  while (!sText.empty() && isWhiteSpace(sText.front())) sText.remove_prefix(1);
  while (!sText.empty() && isWhiteSpace(sText.back())) sText.remove_suffix(1);
  return sText;
}

// The text with A to Z made a to z and every other byte kept, as platform names are compared.
std::string lowerCase(std::string_view sText);

}  // namespace Brenlow::Streamer
