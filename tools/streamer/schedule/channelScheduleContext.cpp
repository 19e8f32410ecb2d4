/*
 * Builds the callbacks through which the schedule checks ask about a channel's directories,
 * content and kept entries. The two content callbacks turn exceptions into text for the checks to
 * report, while the two database ones let theirs pass. No callback keeps an answer, so repeated
 * questions go to the disk or database again.
 */
#include "tools/streamer/schedule/channelScheduleContext.h"

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/common/productionInspection.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/serve/cContentRoot.h"

namespace Brenlow::Streamer::Tool::Schedule {

cScheduleContext channelScheduleContext(const Serve::cContentRoot& root, eBackend eKind, IAsRunDatabase& database,
                                        const std::string& sChannel, tUtcTime dtNow) {
  cScheduleContext context;
  context.dtNow = dtNow;
  // Only whether resolving throws matters here: nullopt means the directory is usable, a string
  // says why not.
  context.checkDir = [&root](const std::string& sDir) -> std::optional<std::string> {
    try {
      (void)root.ResolveDirectory(sDir);
      return std::nullopt;
    } catch (const std::exception& error) {
      return error.what();
    }
  };
  context.cueContent = [&root, eKind](const std::string& sDir, int32_t nPlaytime) -> std::variant<int64_t, std::string> {
    try {
      const cProductionInspection inspection = inspectProductionFiles(root.ResolveDirectory(sDir), nPlaytime, eKind);
      if (inspection.sPlayProblem) return *inspection.sPlayProblem;
      return static_cast<int64_t>(inspection.report.aModules.size());
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  // The channel name is captured by copy, so the context may outlive the caller's string, unlike
  // the root and the database, held by reference.
  context.entryBefore = [&database, sChannel](tUtcTime dtBefore) -> std::optional<cScheduleEntry> {
    const auto row = database.ScheduleEntryBefore(sChannel, dtBefore);
    if (!row) return std::nullopt;
    return entryOfRow(*row);
  };
  context.entryStartOfId = [&database, sChannel](const std::string& sId) -> std::optional<tUtcTime> {
    const auto row = database.ScheduleEntry(sChannel, sId);
    if (!row) return std::nullopt;
    return row->dtStart;
  };
  return context;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
