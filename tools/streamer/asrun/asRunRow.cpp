#include "tools/streamer/asrun/asRunRow.h"

#include <utility>


namespace Brenlow::Streamer::Tool {

cAsRunRow makeAsRunRow(std::string sChannel, const cModuleOnAir& module) {
  return cAsRunRow{std::move(sChannel), module.nPlaytimeId, module.nDataModule, moduleKindName(module.eKind),
                   triggerTypeName(module.eTrigger), module.dtDue, module.dtSent, module.bLiveData};
}

}  // namespace Brenlow::Streamer::Tool
