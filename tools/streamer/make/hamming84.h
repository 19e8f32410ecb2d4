#pragma once

#include <cstdint>

namespace Brenlow::Streamer::Tool {

// The Hamming 8/4 codeword of a 4-bit value, as VBI line prefixes carry them (bits sent least
// significant first: P1 D1 P2 D2 P3 D3 P4 D4).
uint8_t hamming84Encode(uint8_t nNibble);

}  // namespace Brenlow::Streamer::Tool
