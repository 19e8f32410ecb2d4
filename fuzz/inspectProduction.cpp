// The host program's inspector on an arbitrary data file in an arbitrary geometry, its trigger
// reading compared with the library's trigger view.
// Input: module size, packet size, header size, sync packet size (16 bits each, signed), then
// the data file.

#include <vector>

#include "Streamer/triggers/cTriggerAndModule.h"
#include "fuzz/fuzzSupport.h"
#include "tools/streamer/common/productionInspector.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;
using namespace Brenlow::Streamer::Tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  cInspectGeometry geometry;
  geometry.nModuleSize = input.I16();
  geometry.nPacketSize = input.I16();
  geometry.nHeaderSize = input.I16();
  geometry.nSyncPacketSize = input.I16();
  const auto aRest = input.Rest();
  // A copy exactly as long as the file, so that a read past it is seen.
  const std::vector<uint8_t> aData(aRest.begin(), aRest.end());

  const cInspectReport report = inspectProduction(aData, geometry);
  if (geometry.nModuleSize <= 0) {
    fuzzCheck(report.aModules.empty() && !report.asProblems.empty(), "a module size of no bytes was not refused");
    return 0;
  }
  const auto nModuleSize = static_cast<size_t>(geometry.nModuleSize);
  fuzzCheck(report.aModules.size() == aData.size() / nModuleSize, "not one report per whole module");
  fuzzCheck(report.nTrailingBytes == aData.size() % nModuleSize, "the trailing bytes are miscounted");

  uint64_t nPause = 0;
  uint64_t nResume = 0;
  for (size_t k = 0; k < report.aModules.size(); ++k) {
    const cModuleInspection& module = report.aModules[k];
    fuzzCheck(module.nIndex == k && module.nOffset == k * nModuleSize, "a module is reported at the wrong place");
    if (!module.bHasTrigger) continue;
    const auto p = static_cast<size_t>(module.nMarkerOffset);
    fuzzCheck(module.nMarkerOffset >= geometry.nHeaderSize && module.nMarkerOffset < geometry.nPacketSize &&
                  p + 16 <= nModuleSize,
              "a trigger is reported outside the first packet's payload or past the module");
    const uint8_t* pModule = aData.data() + module.nOffset;
    fuzzCheck(pModule[p] == 0xA7 && pModule[p + 1] == 0xB4 && module.nCommand == pModule[p + 3],
              "a trigger is reported where no marker is");
    // A record that lies whole in the module is the first marker the streamer finds too; a
    // negative header size, which the inspector reports, the streamer reads as no trigger.
    if (geometry.nHeaderSize < 0) continue;
    std::vector<uint8_t> aModule(pModule, pModule + nModuleSize);
    cTriggerAndModule view(aModule, geometry.nPacketSize, geometry.nHeaderSize);
    fuzzCheck(view.get_TriggerType() == module.eType, "the inspector reads another type than the streamer");
  }
  for (const cModuleInspection& module : report.aModules) {
    if (module.bHasTrigger && module.eType == eTriggerType_PAUSE_PRODUCTION) ++nPause;
    if (module.bHasTrigger && module.eType == eTriggerType_RESUME_PRODUCTION) ++nResume;
  }
  fuzzCheck(report.nPauseTriggers == nPause && report.nResumeTriggers == nResume, "trigger counts do not add up");
  return 0;
}
