/*
 * Fills as-run rows from a module on air and folds a batch of rows into one progress entry per
 * channel. The fold depends on row order, since a later row overwrites what an earlier one of its
 * channel left.
 */
#include "tools/streamer/asrun/asRunRow.h"

#include <algorithm>
#include <utility>


namespace Brenlow::Streamer::Tool {

void fillAsRunRow(cAsRunRow& row, std::string_view sChannel, const cModuleOnAir& module, const cAsRunProgress& progress,
                  const cAsRunFence& fence) {
  row.sChannel.assign(sChannel);
  row.nPlaytime = module.nPlaytimeId;
  row.nModule = module.nDataModule;
  row.sKind = moduleKindName(module.eKind);
  row.sTrigger = triggerTypeName(module.eTrigger);
  row.dtDue = module.dtDue;
  row.dtSent = module.dtSent;
  row.bLiveData = module.bLiveData;
  row.progress = progress;
  // The row may be a reused slot that last held a progress-only row, so this flag is reset too.
  row.bProgressOnly = false;
  row.fence = fence;
}

cAsRunRow makeAsRunRow(std::string_view sChannel, const cModuleOnAir& module, const cAsRunProgress& progress) {
  cAsRunRow row;
  fillAsRunRow(row, sChannel, module, progress);
  return row;
}

std::vector<cChannelProgress> progressOfRows(std::span<const cAsRunRow> aRows) {
  std::vector<cChannelProgress> aProgress;
  for (const cAsRunRow& row : aRows) {
    if (row.progress.nPlaySeq <= 0) continue;
    auto it = std::find_if(aProgress.begin(), aProgress.end(),
                           [&](const cChannelProgress& progress) { return progress.sChannel == row.sChannel; });
    // A changed play number starts the entry afresh: rows of plays 4, 4, 5 leave play 5 alone,
    // with its last module back at -1 and no slot until a row of play 5 sets them.
    if (it == aProgress.end() || it->nPlaySeq != row.progress.nPlaySeq) {
      if (it == aProgress.end()) it = aProgress.insert(aProgress.end(), cChannelProgress{});
      *it = cChannelProgress{row.sChannel, row.progress.nPlaySeq, -1, std::nullopt, {}};
    }
    if (row.nModule >= 0) it->nLastModule = row.nModule;
    if (isOnTheGrid(row.sKind)) it->dtLastDue = row.dtDue;
    it->counters = row.progress;
  }
  return aProgress;
}

bool isOnTheGrid(std::string_view sKind) {
  return sKind == moduleKindName(eModuleKind_DATA) || sKind == moduleKindName(eModuleKind_FREEZE_CLOCK) ||
         sKind == moduleKindName(eModuleKind_LIVE_DATA);
}

}  // namespace Brenlow::Streamer::Tool
