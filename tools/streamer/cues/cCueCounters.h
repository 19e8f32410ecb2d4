#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/streamer/cues/cSpliceInfo.h"

namespace Brenlow::Streamer::Tool::Cues {

// The cue stream's sections counted by command, and the malformed ones apart. Counted on the
// reader thread, read from any.
class cCueCounters {
public:
  enum eCommand : size_t {
    eCommand_SpliceNull,
    eCommand_SpliceSchedule,
    eCommand_SpliceInsert,
    eCommand_TimeSignal,
    eCommand_BandwidthReservation,
    eCommand_PrivateCommand,
    eCommand_Encrypted,  // its command cannot be read
    eCommand_Count,
  };

  struct cSnapshot {
    std::array<uint64_t, eCommand_Count> anByCommand{};
    uint64_t nMalformed = 0;
    uint64_t nIgnoredSegmentations = 0;  // segmentation descriptors of types that are no break
  };

  // The metric's label: "splice_null", ..., "private_command", "encrypted".
  static std::string_view Label(eCommand eWhich) noexcept;
  // The counter of a section's command; nullopt (encrypted) counts as eCommand_Encrypted.
  static eCommand CommandOf(std::optional<eSpliceCommand> eCommand) noexcept;

  void Count(eCommand eWhich) noexcept { m_anByCommand[eWhich].fetch_add(1, std::memory_order_relaxed); }
  void CountMalformed() noexcept { m_nMalformed.fetch_add(1, std::memory_order_relaxed); }
  void CountIgnoredSegmentation() noexcept { m_nIgnored.fetch_add(1, std::memory_order_relaxed); }

  cSnapshot Snapshot() const noexcept;

private:
  std::array<std::atomic<uint64_t>, eCommand_Count> m_anByCommand{};
  std::atomic<uint64_t> m_nMalformed{0};
  std::atomic<uint64_t> m_nIgnored{0};
};

}  // namespace Brenlow::Streamer::Tool::Cues
