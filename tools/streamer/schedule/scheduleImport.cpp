/*
 * Imports a schedule file for one configured channel straight into the as-run database. It finds
 * the channel in the service's config, reads and checks the whole file against that channel's
 * content and kept entries, stores the result, notes it in the history and prints a summary.
 * Failures leave as exceptions; a return means success.
 */
#include "tools/streamer/schedule/scheduleImport.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/schedule/channelScheduleContext.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

std::string lowerExtension(const std::filesystem::path& file) {
  std::string sExtension = file.extension().string();
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(sExtension.begin(), sExtension.end(), sExtension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return sExtension;
}

}  // namespace

// Reads the clock once, so the checks and the history row share one instant.
int runScheduleImport(const std::filesystem::path& configFile, const std::string& sChannel,
                      const std::filesystem::path& scheduleFile, std::ostream& out) {
  return runScheduleImport(configFile, sChannel, scheduleFile, out,
                           std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
}

int runScheduleImport(const std::filesystem::path& configFile, const std::string& sChannel,
                      const std::filesystem::path& scheduleFile, std::ostream& out, tUtcTime dtNow) {
  const Serve::cServeConfig config = Serve::loadServeConfig(configFile);
  const auto channel = std::find_if(config.aChannels.begin(), config.aChannels.end(),
                                    [&](const Serve::cChannelConfig& candidate) { return candidate.sName == sChannel; });
  if (channel == config.aChannels.end())
    throw std::runtime_error(fmt::format("{}: no channel named \"{}\"", configFile.string(), sChannel));
  const std::string sExtension = lowerExtension(scheduleFile);
  // The extension alone picks the parser, and it is checked before the schedule is read or the
  // database opened. Case does not matter: .CSV is taken as .csv.
  if (sExtension != ".json" && sExtension != ".csv")
    throw std::runtime_error(scheduleFile.string() + ": a schedule is a .json or a .csv file");
  std::string sText;
  try {
    sText = readTextFile(scheduleFile);
  } catch (const std::exception& error) {
    throw std::runtime_error(error.what());
  }

  // The zone only renders local times in the summary here; a name that is not found falls back to
  // the default zone.
  const cChannelZone zone = cChannelZone::Find(channel->sTimezone).value_or(cChannelZone{});
  const Serve::cContentRoot root(config.contentRoot);
  const std::unique_ptr<IAsRunDatabase> pDatabase = openAsRunDatabase(config.sDatabase);

  // The context refers to root and the database, so both are declared before it and outlive it.
  const cScheduleContext context = channelScheduleContext(root, channel->eKind, *pDatabase, sChannel, dtNow);

  std::vector<cScheduleEntry> aEntries;
  try {
    aEntries = sExtension == ".json" ? readScheduleJson(sText, context) : readScheduleCsv(sText, context);
  } catch (const cScheduleError& error) {
    // Puts the file's name before the checks' message; other exceptions pass unchanged.
    throw std::runtime_error(scheduleFile.string() + ": " + error.what());
  }
  // Reached only once the whole file has been read and checked, so a rejected file leaves the kept
  // schedule as it was.
  storeSchedule(*pDatabase, sChannel, aEntries);
  const std::string sDetail = fmt::format("imported {} entries from {}", aEntries.size(), scheduleFile.string());
  // Written after the store, so a store that throws leaves no history row claiming an import.
  pDatabase->AppendHistory(std::vector{cHistoryRow{0, sChannel, dtNow, std::string(HistoryWhat::kScheduleReplaced),
                                                   sDetail, std::string(historySourceName(eHistorySource::SERVICE)),
                                                   "", ""}});
  out << fmt::format("channel {}: {} entries from {} ({}) to {} ({}), in place of those from the first one on\n",
                     sChannel, aEntries.size(), instantText(aEntries.front().dtStart),
                     zone.LocalText(aEntries.front().dtStart), instantText(aEntries.back().dtStart),
                     zone.LocalText(aEntries.back().dtStart));
  return 0;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
