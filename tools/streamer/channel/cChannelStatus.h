#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// A channel as it stands, for a status line, an API answer or a metric; a copy, made without
// waiting for a control call.
struct cChannelStatus {
  int32_t nState = 0;                          // an eStreamerStreamState value
  std::optional<int32_t> nPlaytime;            // none between plays
  std::optional<std::filesystem::path> dir;
  bool bLivePaused = false;                    // a live pause is asked for or in force
  bool bLivePauseHides = false;
  struct cLastModule {
    int64_t nModule = 0;
    eModuleKind eKind = eModuleKind_DATA;
    eTriggerType eTrigger = eTriggerType_NONE;
    tUtcTime dtDue{};
    tUtcTime dtSent{};
  };
  std::optional<cLastModule> lastModule;       // of the channel, over all its plays
  uint64_t nModulesOnAir = 0;                  // of the channel since it was made, over all its plays
  uint64_t nModulesOfPlay = 0;                 // of the play on air
  int64_t nNextDataModule = 0;                 // of the play on air: the data module it sends next
  uint64_t nDataBytes = 0;                     // of the play on air: its data file
  int32_t nModuleSize = 0;
  uint64_t nPlayFailures = 0;
  std::string sFailure;                        // why the last play failed, until the next play
  tUtcTime dtPlayStarted{};                    // on the channel's clock
  tUtcTime dtStateSince{};                     // when the state last changed, on the channel's clock
  // A module went out within two module periods: what monitoring calls on air.
  bool bOnAir = false;
};

}  // namespace Brenlow::Streamer::Tool
