#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Brenlow::Streamer::Tool::Cues {

// What a program association section says about the programme the cues follow.
struct cPat {
  static constexpr uint8_t smk_nTableId = 0x00;

  uint16_t nTransportStreamId = 0;
  uint8_t nVersion = 0;
  // The programme asked for, or the first one (program_number 0 is the network PID, no programme).
  std::optional<uint16_t> nProgram;
  std::optional<uint16_t> nPmtPid;

  // nullopt for anything but a whole, current PAT section with a good CRC.
  static std::optional<cPat> Parse(std::span<const uint8_t> aSection, std::optional<uint16_t> nWantedProgram);
};

}  // namespace Brenlow::Streamer::Tool::Cues
