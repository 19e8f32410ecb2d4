#include "tools/streamer/inspect/inspectCommand.h"

#include <iostream>
#include <stdexcept>

#include "tools/streamer/common/productionInspection.h"
#include "tools/streamer/inspect/inspectReport.h"

namespace Brenlow::Streamer::Tool {

int runInspect(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::optional<std::string>& sBackend,
               bool bJson) {
  std::optional<eBackend> eKind;
  if (sBackend) {
    eKind = parseBackend(*sBackend);
    if (!eKind) throw std::runtime_error(unknownBackendMessage(*sBackend));
  } else {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) throw std::runtime_error("directory not found: " + dir.string());
    eKind = backendOfFilesIn(dir, nPlaytimeId);
  }
  const cProductionInspection inspection = inspectProductionFiles(dir, nPlaytimeId, *eKind);
  std::cout << (bJson ? inspectionJson(inspection) : inspectionText(inspection)) << std::flush;
  return 0;
}

}  // namespace Brenlow::Streamer::Tool
