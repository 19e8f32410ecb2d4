#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/streamer/cues/cSpliceInfo.h"

namespace Brenlow::Streamer::Tool::Cues {

// Why a section is not a splice_info_section the cues can read.
enum class eSpliceError {
  eNone,
  eBadHeader,          // table_id, the syntax flags or a section shorter than its fixed fields
  eBadSectionLength,   // section_length disagrees with the bytes that arrived
  eBadCrc,
  eBadProtocolVersion,
  eBadCommandLength,   // splice_command_length runs past the section or disagrees with the command
  eUnknownCommand,
  eBadCommand,         // the command's fields run past its bytes
  eBadDescriptors,     // descriptor_loop_length or a descriptor's length is wrong
};

// What parsing gave: the section, or the error, the byte offset where it was found and one line
// that says what is wrong.
struct cSpliceParseResult {
  eSpliceError eError = eSpliceError::eNone;
  size_t nOffset = 0;
  std::string sDescription;
  cSpliceInfo info;

  explicit operator bool() const noexcept { return eError == eSpliceError::eNone; }
};

// Reads splice_info_sections. Never reads outside the bytes it is given.
class cSpliceInfoParser {
public:
  // aSection: table_id to CRC_32, as the demultiplexer hands it on.
  static cSpliceParseResult Parse(std::span<const uint8_t> aSection);
};

}  // namespace Brenlow::Streamer::Tool::Cues
