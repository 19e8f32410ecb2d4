/*
 * Reads a programme's PCR PID and its first SCTE-35 stream from a program map section. Descriptors
 * are stepped over unread, and a section whose lengths do not add up is refused whole.
 */
#include "tools/streamer/cues/cPmt.h"

#include "tools/streamer/cues/cPsiSection.h"

namespace Brenlow::Streamer::Tool::Cues {

std::optional<cPmt> cPmt::Parse(std::span<const uint8_t> aSection) {
  const std::optional<cPsiSection> section = cPsiSection::Read(aSection, smk_nTableId);
  if (!section) return std::nullopt;
  cPmt pmt;
  pmt.nProgram = section->nExtension;
  pmt.nVersion = section->nVersion;
  cBitReader bits(section->aBody);
  bits.Skip(3);                                                  // reserved - 3 bits
  pmt.nPcrPid = static_cast<uint16_t>(bits.Bits(13));            // PCR_PID - 13 bits
  bits.Skip(4);                                                  // reserved - 4 bits
  bits.Bytes(bits.Bits(12));                                     // program_info_length - 12 bits, descriptors
  // Five bytes are an entry's fixed part, before its descriptors.
  while (!bits.IsOverrun() && bits.RemainingBytes() >= 5) {
    const uint8_t nType = bits.U8();                             // stream_type - 8 bits
    bits.Skip(3);                                                // reserved - 3 bits
    const auto nPid = static_cast<uint16_t>(bits.Bits(13));      // elementary_PID - 13 bits
    bits.Skip(4);                                                // reserved - 4 bits
    bits.Bytes(bits.Bits(12));                                   // ES_info_length - 12 bits, descriptors
    // Later streams of the same type are ignored.
    if (nType == smk_nScte35StreamType && !pmt.nSplicePid) pmt.nSplicePid = nPid;
  }
  // The entries must end exactly at the body's end: 1 to 4 bytes left over, or an ES_info_length
  // of 10 with 4 bytes remaining, gives nullopt.
  if (bits.IsOverrun() || bits.RemainingBytes() != 0) return std::nullopt;
  return pmt;
}

}  // namespace Brenlow::Streamer::Tool::Cues
