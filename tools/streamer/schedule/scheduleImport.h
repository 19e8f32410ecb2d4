#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

// `streamer schedule import --config FILE --channel NAME FILE.json|FILE.csv`: reads the schedule,
// checks it as PUT .../schedule does (content root, content that cues, the entries kept before
// it), and keeps it in the service's database in place of the channel's planned entries from its
// first start on, with a line in the channel's history. Writes what it imported to out; throws
// std::runtime_error with one line naming the file and what is wrong (the exit code 1 of the
// command line), leaving the database as it was.
int runScheduleImport(const std::filesystem::path& configFile, const std::string& sChannel,
                      const std::filesystem::path& scheduleFile, std::ostream& out);
// The same with "now" given, for the check of entries in the past.
int runScheduleImport(const std::filesystem::path& configFile, const std::string& sChannel,
                      const std::filesystem::path& scheduleFile, std::ostream& out, tUtcTime dtNow);

}  // namespace Brenlow::Streamer::Tool::Schedule
