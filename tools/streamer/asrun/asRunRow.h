#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// One module on air of one channel, as a send thread hands it over. sKind and sTrigger view the
// library's static names (moduleKindName, triggerTypeName), so building one copies no text.
struct cAsRunRow {
  std::string sChannel;
  int32_t nPlaytime = 0;
  int64_t nModule = 0;
  std::string_view sKind;
  std::string_view sTrigger;
  tUtcTime dtDue{};
  tUtcTime dtSent{};
  bool bLiveData = false;
};

// The row of a channel's module on air.
cAsRunRow makeAsRunRow(std::string sChannel, const cModuleOnAir& module);

// One row as the database holds it; times are the stored text ("2024-05-01T12:00:00.123Z").
struct cAsRunRecord {
  int64_t nId = 0;
  std::string sChannel;
  int32_t nPlaytime = 0;
  int64_t nModule = 0;
  std::string sKind;
  std::string sTrigger;
  std::string sDueUtc;
  std::string sSentUtc;
  bool bLiveData = false;

  bool operator==(const cAsRunRecord&) const = default;
};


}  // namespace Brenlow::Streamer::Tool
