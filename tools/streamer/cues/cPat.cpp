/*
 * Picks one programme and its PMT PID out of a program association section. A valid section
 * without a match still gives a cPat, with nProgram and nPmtPid empty.
 */
#include "tools/streamer/cues/cPat.h"

#include "tools/streamer/cues/cPsiSection.h"

namespace Brenlow::Streamer::Tool::Cues {

std::optional<cPat> cPat::Parse(std::span<const uint8_t> aSection, std::optional<uint16_t> nWantedProgram) {
  const std::optional<cPsiSection> section = cPsiSection::Read(aSection, smk_nTableId);
  // Each entry takes 4 bytes, so any other remainder means a damaged list.
  if (!section || section->aBody.size() % 4 != 0) return std::nullopt;
  cPat pat;
  pat.nTransportStreamId = section->nExtension;
  pat.nVersion = section->nVersion;
  cBitReader bits(section->aBody);
  while (bits.RemainingBytes() >= 4) {
    const uint16_t nProgram = bits.U16();                     // program_number - 16 bits
    bits.Skip(3);                                             // reserved - 3 bits
    const auto nPid = static_cast<uint16_t>(bits.Bits(13));   // network_PID / program_map_PID - 13 bits
    if (nProgram == 0) continue;
    // A wanted number must match exactly; with none, the first programme found stays.
    if (nWantedProgram ? nProgram == *nWantedProgram : !pat.nProgram) {
      pat.nProgram = nProgram;
      pat.nPmtPid = nPid;
    }
  }
  return pat;
}

}  // namespace Brenlow::Streamer::Tool::Cues
