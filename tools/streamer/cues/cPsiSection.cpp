#include "tools/streamer/cues/cPsiSection.h"

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {
constexpr size_t knHeader = 8;
constexpr size_t knCrc = 4;
}  // namespace

std::optional<cPsiSection> cPsiSection::Read(std::span<const uint8_t> aSection, uint8_t nTableId) {
  if (aSection.size() < knHeader + knCrc) return std::nullopt;
  cBitReader bits(aSection);
  cPsiSection section;
  section.nTableId = bits.U8();                             // table_id - 8 bits
  const bool bSyntax = bits.Flag();                         // section_syntax_indicator - 1 bit
  bits.Skip(3);                                             // '0', reserved - 3 bits
  const size_t nLength = bits.Bits(12);                     // section_length - 12 bits
  section.nExtension = bits.U16();                          // transport_stream_id / program_number - 16 bits
  bits.Skip(2);                                             // reserved - 2 bits
  section.nVersion = static_cast<uint8_t>(bits.Bits(5));    // version_number - 5 bits
  const bool bCurrent = bits.Flag();                        // current_next_indicator - 1 bit
  bits.Skip(16);                                            // section_number, last_section_number - 8 bits each
  if (section.nTableId != nTableId || !bSyntax || !bCurrent || 3 + nLength != aSection.size()) return std::nullopt;
  if (crc32Mpeg(aSection) != 0) return std::nullopt;  // CRC_32 - 32 bits, over the whole section
  section.aBody = aSection.subspan(knHeader, aSection.size() - knHeader - knCrc);
  return section;
}

}  // namespace Brenlow::Streamer::Tool::Cues
