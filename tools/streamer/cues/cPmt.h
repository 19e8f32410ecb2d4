#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Brenlow::Streamer::Tool::Cues {

// What a program map section says about the cues: where the PCR and the splice information are.
struct cPmt {
  static constexpr uint8_t smk_nTableId = 0x02;
  static constexpr uint8_t smk_nScte35StreamType = 0x86;
  static constexpr uint16_t smk_nNoPcrPid = 0x1FFF;

  uint16_t nProgram = 0;
  uint8_t nVersion = 0;
  uint16_t nPcrPid = smk_nNoPcrPid;
  std::optional<uint16_t> nSplicePid;  // the first stream of type 0x86

  // nullopt for anything but a whole, current PMT section with a good CRC.
  static std::optional<cPmt> Parse(std::span<const uint8_t> aSection);
};

}  // namespace Brenlow::Streamer::Tool::Cues
