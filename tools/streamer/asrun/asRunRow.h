#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// Where a row's module leaves its channel's stream: a restart, or another node, carries the
// stream on from the newest one on the record. Values below 0 are not counted.
struct cAsRunProgress {
  int64_t nPlaySeq = 0;           // the kept play it belongs to; 0: none (nothing is kept for it)
  int32_t nDataContinuity = -1;   // MPEG-2: the library's counter for the next data packet
  int32_t nPatContinuity = -1;    // MPEG-2: the counters of the next PAT and PMT
  int32_t nPmtContinuity = -1;
  int64_t nRtpSequence = -1;      // RTP: the next sequence number, the SSRC, the timestamp base
  int64_t nRtpSsrc = -1;          // and the stream time of timestamp 0 before that base
  int64_t nRtpTimestampBase = -1;
  tUtcTime dtRtpEpoch{};

  bool operator==(const cAsRunProgress&) const = default;
};

// The node and the epoch a row of a cluster's channel is written under: the database takes it only
// while that epoch is the channel's. sNode views the service's own name; epoch 0: no cluster.
struct cAsRunFence {
  std::string_view sNode;
  int64_t nEpoch = 0;
};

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
  cAsRunProgress progress;
  // No module went on air: where the stream stood when its channel stopped sending, kept with
  // the channel's progress (in order with its rows) and in no as-run row.
  bool bProgressOnly = false;
  cAsRunFence fence{};
};

// Whether a row's module lies on its play's grid of slots (its due instant is a slot), rather
// than being sent at the moment it was asked for (a live pause or resume, a generated pause).
bool isOnTheGrid(std::string_view sKind);

// Where a channel's play stands by its record: from its newest rows, kept in the same
// transaction as they are.
struct cChannelProgress {
  std::string sChannel;
  int64_t nPlaySeq = 0;
  int64_t nLastModule = -1;          // the newest data module on the record; -1: none yet
  std::optional<tUtcTime> dtLastDue; // the slot of the newest module on the play's grid
  cAsRunProgress counters;           // of the newest row

  bool operator==(const cChannelProgress&) const = default;
};

// The progress each channel's kept play makes in a batch of rows, in the order the channels come:
// what the batch adds to what is kept (a module of -1 or no slot: the batch has none).
std::vector<cChannelProgress> progressOfRows(std::span<const cAsRunRow> aRows);

// The row of a channel's module on air: filled in place (a writer's slot keeps its channel text's
// room), or made.
void fillAsRunRow(cAsRunRow& row, std::string_view sChannel, const cModuleOnAir& module,
                  const cAsRunProgress& progress = {}, const cAsRunFence& fence = {});
cAsRunRow makeAsRunRow(std::string_view sChannel, const cModuleOnAir& module, const cAsRunProgress& progress = {});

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
