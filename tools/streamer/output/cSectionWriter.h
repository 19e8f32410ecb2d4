#pragma once

#include <cstdint>
#include <vector>

namespace Brenlow::Streamer::Tool {

// One long-form PSI section as ISO/IEC 13818-1 lays it out: the header (table_id, the section
// syntax bit, section_length, table_id_extension, version, current_next, section 0 of 0), the
// fields written in order, and the CRC_32. The length is derived from what was written, never
// counted by hand.
class cSectionWriter {
public:
  cSectionWriter(uint8_t nTableId, uint16_t nTableIdExtension, uint8_t nVersion = 0);

  // 8 bits.
  cSectionWriter& U8(uint8_t nValue);
  // 16 bits, most significant byte first.
  cSectionWriter& U16(uint16_t nValue);
  // Three reserved bits, then a 13-bit PID.
  cSectionWriter& Pid(int32_t nPid);
  // Four reserved bits, then a 12-bit length of 0: a descriptor loop without descriptors.
  cSectionWriter& NoDescriptors();

  // The section with its section_length set and its CRC_32 appended; the writer is used up.
  std::vector<uint8_t> Finish();

private:
  std::vector<uint8_t> m_aSection;
};

}  // namespace Brenlow::Streamer::Tool
