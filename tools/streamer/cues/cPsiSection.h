#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/streamer/cues/cBitReader.h"

namespace Brenlow::Streamer::Tool::Cues {

// The long-form header that PAT and PMT sections share, read by cPsiSection::Read.
struct cPsiSection {
  uint8_t nTableId = 0;
  uint16_t nExtension = 0;  // transport_stream_id or program_number
  uint8_t nVersion = 0;
  // The bytes between the header and the CRC.
  std::span<const uint8_t> aBody;

  // A whole section of the given table, current, with section_syntax_indicator set and a good
  // CRC_32; nullopt otherwise.
  static std::optional<cPsiSection> Read(std::span<const uint8_t> aSection, uint8_t nTableId);
};

}  // namespace Brenlow::Streamer::Tool::Cues
