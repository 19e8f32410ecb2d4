#pragma once

#include <cstdint>
#include <string_view>

namespace Brenlow::Streamer {

// The decimal int32 of the leading run of digits 0 to 9; the rest is ignored.
// cFormatError when the text does not start with a digit, cOverflowError past the int32 range.
int32_t parseLeadingDigits(std::string_view sText);

// A decimal int32 with optional surrounding white space and an optional sign.
// cFormatError when the text is anything else, cOverflowError past the int32 range.
int32_t parseInt32(std::string_view sText);

}  // namespace Brenlow::Streamer
