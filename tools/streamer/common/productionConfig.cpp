/*
 * Turns the library's view of a configuration file, where keys may be absent, into plain values
 * for the tools.
 */
#include "tools/streamer/common/productionConfig.h"

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

cProductionConfig sizesOfFirstCue(const Streamer::cProductionConfig& read, eBackend eKind) {
  cProductionConfig config;
  config.nTransportModuleSize = read.get_TransportModuleSize().value_or(0);
  config.nStaticDataSize = read.get_StaticDataSize().value_or(0);
  // An absent type counts as STATIC, while absent sizes become 0.
  config.nDataType = read.get_DataType().value_or(STATIC);
  // How the dynamic size is taken depends on the back end, so the same file can give different
  // values.
  config.nDynamicDataSize = read.DynamicDataSizeOfCue(keepsDynamicSizeAsWritten(eKind));
  config.bUsesSegments = read.get_UsesSegments();
  config.alSegmentDurations = read.get_SegmentDurations();
  return config;
}

cProductionConfig readProductionConfig(const std::filesystem::path& file, eBackend eKind) {
  return sizesOfFirstCue(Streamer::cProductionConfig::ReadFile(file.string()), eKind);
}

}  // namespace Brenlow::Streamer::Tool
