#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/streamer/cues/cSegmentationDescriptor.h"

namespace Brenlow::Streamer::Tool::Cues {

// PTS values and durations are 90 kHz ticks; PTS values are 33 bits and wrap.
inline constexpr uint64_t knPtsModulus = uint64_t{1} << 33;

// splice_command_type values.
enum class eSpliceCommand : uint8_t {
  eNull = 0x00,
  eSchedule = 0x04,
  eInsert = 0x05,
  eTimeSignal = 0x06,
  eBandwidthReservation = 0x07,
  ePrivate = 0xFF,
};

// "splice_null", "splice_insert", ...: the names the counters and the log use.
std::string_view spliceCommandName(eSpliceCommand eCommand) noexcept;

// splice_time(): nullopt when time_specified_flag is 0.
using tSpliceTime = std::optional<uint64_t>;

// break_duration().
struct cBreakDuration {
  bool bAutoReturn = false;
  uint64_t nDuration = 0;
};

struct cSpliceComponent {
  uint8_t nTag = 0;
  tSpliceTime time;
};

struct cSpliceInsert {
  uint32_t nEventId = 0;
  bool bCancel = false;
  bool bOutOfNetwork = false;
  bool bProgramSplice = true;
  bool bImmediate = false;
  tSpliceTime time;                          // program splice
  std::vector<cSpliceComponent> aComponents;  // component splice
  std::optional<cBreakDuration> duration;
  uint16_t nUniqueProgramId = 0;
  uint8_t nAvailNum = 0;
  uint8_t nAvailsExpected = 0;

  // The program's splice time, or for a component splice the first component's.
  tSpliceTime SpliceTime() const noexcept;
};

struct cTimeSignal {
  tSpliceTime time;
};

// Counted, not acted on: its times are UTC, not the programme's clock.
struct cSpliceSchedule {
  uint8_t nEvents = 0;
};

struct cPrivateCommand {
  uint32_t nIdentifier = 0;
  std::vector<uint8_t> aBytes;
};

// splice_null and bandwidth_reservation carry nothing.
using tSpliceCommand = std::variant<std::monostate, cSpliceSchedule, cSpliceInsert, cTimeSignal, cPrivateCommand>;

// A splice_info_section, copied out of its bytes.
struct cSpliceInfo {
  static constexpr uint8_t smk_nTableId = 0xFC;
  static constexpr uint32_t smk_nCueIdentifier = 0x43554549;  // "CUEI"

  uint8_t nSapType = 3;
  uint8_t nProtocolVersion = 0;
  bool bEncrypted = false;
  uint8_t nEncryptionAlgorithm = 0;
  uint64_t nPtsAdjustment = 0;
  uint8_t nCwIndex = 0;
  uint16_t nTier = 0x0FFF;
  uint16_t nCommandLength = 0;  // as sent: 0xFFF in the legacy form that leaves it to the command
  // Of an encrypted section, only the fields before the command are read.
  std::optional<eSpliceCommand> eCommand;
  tSpliceCommand command;
  std::vector<cSegmentationDescriptor> aSegmentations;
  uint32_t nOtherDescriptors = 0;  // avail, DTMF, time, audio and others' descriptors
  uint32_t nCrc = 0;

  // A splice time with pts_adjustment added, modulo 2^33.
  uint64_t AdjustedPts(uint64_t nPts) const noexcept { return (nPts + nPtsAdjustment) % knPtsModulus; }
};

}  // namespace Brenlow::Streamer::Tool::Cues
