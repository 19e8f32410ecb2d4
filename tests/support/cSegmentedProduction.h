#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Streamer/triggers/cTriggerView.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {

// Productions of numbered modules for the tests of the pause and resume handling, in the MPEG-2
// geometry of cTestStreamer(".mpeg", 188, 4): modules of two packets, the trigger at payload
// offset 4, its checksum at byte 187 and the module number at byte 100 and in the trigger's UID.
class cSegmentedProduction {
public:
  static constexpr int32_t kPacketSize = 188;
  static constexpr int32_t kHeaderSize = 4;
  static constexpr size_t kModuleSize = 376;
  static constexpr size_t kLiveBlockSize = 188;
  static constexpr size_t kTriggerOffset = 4;
  static constexpr size_t kCommandOffset = 7;
  static constexpr size_t kChecksumOffset = 187;
  static constexpr size_t kNumberOffset = 100;

  // What one module that reached the callback was: its number and its trigger's command byte.
  struct cSent {
    uint32_t nNumber;
    int nCommand;
    bool operator==(const cSent&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const cSent& sent) {
      return out << sent.nNumber << ":" << sent.nCommand;
    }
  };

  // Start, ticks and a pause for the first segment; every later one opens with a resume.
  static std::vector<uint8_t> SegmentCommands(int nSegments, int nModulesPerSegment) {
    std::vector<uint8_t> aCommands;
    for (int s = 0; s < nSegments; ++s) {
      aCommands.push_back(s == 0 ? 1 : 4);
      for (int i = 2; i < nModulesPerSegment; ++i) aCommands.push_back(6);
      aCommands.push_back(3);
    }
    return aCommands;
  }

  // The exact bytes of module nNumber carrying command nCommand, checksum included.
  static std::vector<uint8_t> Module(uint8_t nCommand, uint32_t nNumber, size_t nSize = kModuleSize) {
    std::vector<uint8_t> aModule(nSize);
    for (size_t i = 0; i < nSize; ++i) aModule[i] = static_cast<uint8_t>(i * 7 + nNumber * 13 + 1);
    aModule[0] = 0x47;
    if (nSize > kPacketSize) aModule[kPacketSize] = 0x47;
    putTriggerIntoModule(aModule, kTriggerOffset, nCommand, nNumber, kChecksumOffset);
    for (size_t i = 0; i < 4; ++i) aModule[kNumberOffset + i] = static_cast<uint8_t>(nNumber >> (8 * i));
    return aModule;
  }

  // Writes <id>.config.mpeg and <id>.modules.mpeg; module k carries aCommands[k].
  static void Write(const std::filesystem::path& dir, int32_t nPlaytimeId,
                    const std::vector<uint8_t>& aCommands, bool bSegments) {
    std::string sConfig = "transportModuleSize: 564\ncurrentDataTypeModuleSize: 376\ndataType: 0\n";
    if (bSegments) sConfig += "segmentDurations: 8,8,8\n";
    writeText(dir / (std::to_string(nPlaytimeId) + ".config.mpeg"), sConfig);
    std::vector<uint8_t> aData;
    for (size_t k = 0; k < aCommands.size(); ++k) {
      const auto aModule = Module(aCommands[k], static_cast<uint32_t>(k));
      aData.insert(aData.end(), aModule.begin(), aModule.end());
    }
    writeBytes(dir / (std::to_string(nPlaytimeId) + ".modules.mpeg"), aData);
  }

  // A live-data file <base>.modules.mpeg of blocks numbered from nFirst, each with a tick.
  static void WriteLiveData(const std::filesystem::path& dir, const std::string& sBaseName, uint32_t nFirst,
                            size_t nBlocks) {
    std::vector<uint8_t> aData;
    for (size_t k = 0; k < nBlocks; ++k) {
      const auto aBlock = Module(6, nFirst + static_cast<uint32_t>(k), kLiveBlockSize);
      aData.insert(aData.end(), aBlock.begin(), aBlock.end());
    }
    writeText(dir / (sBaseName + ".config.mpeg"), "live\n");
    writeBytes(dir / (sBaseName + ".modules.mpeg"), aData);
  }

  // Decodes a sent module; false when its bytes are not exactly those of a module or live block
  // with that number and command (a wrong checksum, a stray byte, a torn module).
  static bool Decode(std::span<const uint8_t> aBytes, cSent& sent) {
    if (aBytes.size() != kModuleSize && aBytes.size() != kLiveBlockSize) return false;
    uint32_t nNumber = 0;
    for (size_t i = 0; i < 4; ++i) nNumber |= uint32_t{aBytes[kNumberOffset + i]} << (8 * i);
    sent = {nNumber, aBytes[kCommandOffset]};
    const auto aExpected = Module(aBytes[kCommandOffset], nNumber, aBytes.size());
    return std::equal(aBytes.begin(), aBytes.end(), aExpected.begin(), aExpected.end());
  }
};

}  // namespace Brenlow::Streamer::Testing
