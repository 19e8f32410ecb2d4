/*
 * Turns a playtime whose directory is known into one that can be played. The config file is read
 * key by key straight into the registered record, the dynamic size is then worked out from the
 * values read, and the cued flag comes last. PlayContentFrom refuses a record without that flag.
 */
#include <optional>

#include "Streamer/core/cProductionConfigReader.h"
#include "Streamer/core/cStreamer.h"
#include "Streamer/platform/errors.h"
#include "Streamer/platform/paths.h"

namespace Brenlow::Streamer {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;
using eKey = cProductionConfig::eKey;

}  // namespace

// An unknown playtime and a missing data file both throw before the record is touched. A failure
// later in the reading leaves the values stored so far.
std::shared_ptr<cStreamer::cProductionInfo> cStreamer::internalCueContent(int32_t nPlaytimeId) {
  log(eLevel::eStreamerLogLevel_INFO, "Cueing playtime ID {0}", nPlaytimeId);
  auto found = m_pProductionInfos.TryGet(nPlaytimeId);
  if (!found) throw cArgumentError(formatMessage("Location of playtime {0} not set!", nPlaytimeId));
  // This is the registry's own record, not a copy, so a later play sees what is stored here.
  std::shared_ptr<cProductionInfo> pInfo = *found;

  const std::string sId = std::to_string(nPlaytimeId);
  const std::string sConfigFile = cProductionConfig::ConfigFileName(pInfo->get_Directory(), sId, m_sTransportTypeSuffix);
  const std::string sDataFile = cProductionConfig::DataFileName(pInfo->get_Directory(), sId, m_sTransportTypeSuffix);

  if (!fileExists(sDataFile)) {
    logMessage(eLevel::eStreamerLogLevel_CONFIG, "File not found: " + sDataFile);
    throw cFileNotFoundError("Couldn't find content data file!", sDataFile);
  }

  // Starts afresh for each cue: a file without a data type line counts as STATIC in the size
  // calculation, even if the record still holds a type from an earlier cue.
  int32_t nDataTypeOfThisCue = STATIC;
  {
    cProductionConfigReader reader(sConfigFile);
    // Each cue reads the list afresh, so its log shows the file as it is; a file that cannot be
    // opened leaves the record as it was.
    pInfo->m_alSegmentDurations.clear();
    // Each case takes only the value its own key line has just supplied; an empty result ends the
    // loop.
    while (const std::optional<eKey> eRead = reader.ReadKeyLine()) {
      const cProductionConfig& config = reader.get_Config();
      switch (*eRead) {
        case eKey::eKey_TRANSPORT_MODULE_SIZE: pInfo->set_TransportModuleSize(*config.get_TransportModuleSize()); break;
        case eKey::eKey_CURRENT_DATA_TYPE_MODULE_SIZE: pInfo->set_StaticDataSize(*config.get_StaticDataSize()); break;
        case eKey::eKey_DATA_TYPE:
          nDataTypeOfThisCue = *config.get_DataType();
          pInfo->set_DataType(nDataTypeOfThisCue);
          break;
        case eKey::eKey_SEGMENT_DURATIONS: {
          // The record holds the earlier lines' pieces already; this line's follow them.
          const std::vector<int32_t>& alRead = config.get_SegmentDurations();
          auto& alDurations = pInfo->m_alSegmentDurations;
          // The reader's list keeps growing across lines. After 10, 20 and then a line with 30 it
          // holds all three while the record holds two, so copying starts at index 2 and adds only
          // 30.
          alDurations.insert(alDurations.end(), alRead.begin() + static_cast<std::ptrdiff_t>(alDurations.size()),
                             alRead.end());
          // Each line logs the whole list again; without a logger that loop is skipped.
          if (loggerSnapshot(eLevel::eStreamerLogLevel_CONFIG))
            for (size_t i = 0; i < pInfo->m_alSegmentDurations.size(); ++i)
              log(eLevel::eStreamerLogLevel_CONFIG, "Segment {0}: {1}", i + 1, pInfo->m_alSegmentDurations[i]);
          pInfo->set_UsesSegments(true);
          break;
        }
        case eKey::eKey_DYNAMIC_DATA_SIZE: pInfo->set_DynamicDataSize(*config.get_DynamicDataSize()); break;
      }
    }
  }

  // Done after the loop because it needs the module and static sizes, whatever order the lines
  // came in. With in-place merging the size stays as read.
  if (!mergesLiveDataInPlace()) {
    pInfo->set_DynamicDataSize(cProductionConfig::DeriveDynamicDataSize(
        nDataTypeOfThisCue, pInfo->get_TransportModuleSize(), pInfo->get_StaticDataSize(), pInfo->get_DynamicDataSize()));
  }
  log(eLevel::eStreamerLogLevel_CONFIG, "Sizes: Module = {0}; Static = {1}; Dynamic = {2}",
      pInfo->get_TransportModuleSize(), pInfo->get_StaticDataSize(), pInfo->get_DynamicDataSize());
  // Set last, so a first cue that throws leaves the playtime unplayable.
  pInfo->set_Cued(true);
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} cued.", nPlaytimeId);
  return pInfo;
}

}  // namespace Brenlow::Streamer
