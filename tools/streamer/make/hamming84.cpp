#include "tools/streamer/make/hamming84.h"

namespace Brenlow::Streamer::Tool {

uint8_t hamming84Encode(uint8_t nNibble) {
  const auto bit = [nNibble](int n) { return (nNibble >> n) & 1; };
  const int d1 = bit(0), d2 = bit(1), d3 = bit(2), d4 = bit(3);
  // Each protection bit makes odd parity over its group.
  const int p1 = 1 ^ d1 ^ d3 ^ d4;
  const int p2 = 1 ^ d1 ^ d2 ^ d4;
  const int p3 = 1 ^ d1 ^ d2 ^ d3;
  const int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
  return static_cast<uint8_t>(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

}  // namespace Brenlow::Streamer::Tool
