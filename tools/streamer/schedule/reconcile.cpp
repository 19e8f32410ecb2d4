/*
 * Compares planned entries with what the as-run record and the channel's history say went out, and
 * gives each a verdict. reconcileChannel loads the entries, finds where the next one begins, reads
 * rows and history for the span from reconcileWindow, and hands it all to reconcileEntries, which
 * touches no database. The resulting lines go to reconcileJson or reconcileCsv, which show the
 * same fields. Entries and history must be in order of time, since the code looks ahead in both.
 */
#include "tools/streamer/schedule/reconcile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/common/utcTimeText.h"
#include "tools/streamer/schedule/csvText.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

// How long after the last entry's start the entry after it is looked for, to close its window.
constexpr std::chrono::hours kNextEntryHorizon{48};

// The history events that count as an interruption of a play; reconcileEntries counts them
// whatever their source.
bool isInterruption(std::string_view sWhat) {
  return sWhat == HistoryWhat::kRestart || sWhat == HistoryWhat::kTakeover || sWhat == HistoryWhat::kFailure;
}

// Where an entry's rows begin: its start on air as kept, else its planned start.
tUtcTime beginOf(const cScheduleEntry& entry) { return entry.dtStarted.value_or(entry.dtStart); }

// The time in which rows and history belong to one entry. The end is normally excluded, so a row
// sent at the very begin of the next entry goes to that entry alone. The kept end is used only
// when it is earlier than that begin, so including it takes nothing from the next entry.
struct cWindow {
  tUtcTime dtBegin{};
  std::optional<tUtcTime> dtEnd;  // open: up to now
  bool bEndIncluded = false;      // the kept end: its last row may carry that very instant
};

bool contains(const cWindow& window, tUtcTime time) {
  if (time < window.dtBegin) return false;
  if (!window.dtEnd) return true;
  return window.bEndIncluded ? time <= *window.dtEnd : time < *window.dtEnd;
}

// The data modules due before a hard start cuts the play: module k leaves at the play's begin
// plus k periods plus the breaks before it.
int64_t modulesBefore(const cScheduleEntry& entry, tUtcTime dtCut) {
  // A module due exactly at the cut does not count. If the period were 1000 ms, a play without
  // breaks cut 2500 ms after its begin would have modules due at 0, 1000 and 2000, so 3; cut at
  // 2000 ms it would have 2. The loop also stops at the content's own module count.
  const tUtcTime dtBegin = beginOf(entry);
  int64_t nModules = 0;
  while (nModules < entry.nModules) {
    const int64_t nContentMs = nModules * modulePeriod().count();
    if (dtBegin + std::chrono::milliseconds(nContentMs) + entry.BreaksBefore(nContentMs) >= dtCut) break;
    ++nModules;
  }
  return nModules;
}

// A null zone gives UTC text, otherwise the channel's local text; a missing time gives an empty
// string, which is an empty CSV field.
std::string optionalTime(const std::optional<tUtcTime>& time, const cChannelZone* pZone) {
  if (!time) return "";
  return pZone ? pZone->LocalText(*time) : instantText(*time);
}

}  // namespace

std::string_view verdictName(eReconcileVerdict eVerdict) {
  switch (eVerdict) {
    case eReconcileVerdict::AIRED: return "aired";
    case eReconcileVerdict::LATE: return "late";
    case eReconcileVerdict::SHORT: return "short";
    case eReconcileVerdict::MISSED: return "missed";
    case eReconcileVerdict::ON_AIR: return "on_air";
    case eReconcileVerdict::DUE: return "due";
  }
  // Reached only by a value outside the enum; the switch has no default.
  return "due";
}

// With no entries the span is empty. The begin is the least over the entries rather than the first
// one's, since a kept start on air can differ from the planned one. A kept end later than the next
// begin, or than now, stretches the span.
std::pair<tUtcTime, tUtcTime> reconcileWindow(std::span<const cScheduleEntry> aEntries, tUtcTime dtNow,
                                              std::optional<tUtcTime> dtNextBegin) {
  if (aEntries.empty()) return {dtNow, dtNow};
  tUtcTime dtFrom = beginOf(aEntries.front());
  tUtcTime dtTo = dtNextBegin.value_or(dtNow);
  for (const cScheduleEntry& entry : aEntries) {
    dtFrom = std::min(dtFrom, beginOf(entry));
    if (entry.dtEnded) dtTo = std::max(dtTo, *entry.dtEnded);
  }
  // The end of the last window is included.
  return {dtFrom, std::max(dtTo, dtFrom) + std::chrono::milliseconds(1)};
}

std::vector<cReconcileLine> reconcileEntries(std::span<const cScheduleEntry> aEntries,
                                             std::span<const cAsRunRecord> aRows,
                                             std::span<const cHistoryRow> aHistory,
                                             const cReconcileSettings& settings,
                                             std::optional<tUtcTime> dtNextBegin) {
  std::vector<cReconcileLine> aLines;
  aLines.reserve(aEntries.size());
  for (size_t n = 0; n < aEntries.size(); ++n) {
    const cScheduleEntry& entry = aEntries[n];
    // Filled by position in the order cReconcileLine declares its fields, so a field added or
    // moved there must be added or moved here. Expected modules start as the whole content and are
    // lowered below if a hard start cuts the play.
    cReconcileLine line{entry, std::nullopt, std::nullopt, entry.nModules, 0,
                        static_cast<int64_t>(entry.aBreaks.size()), 0, 0, eReconcileVerdict::DUE};

    // The entry after it that went (or goes) on air: its begin closes this one's window, and a
    // hard one cuts this one if it starts before this one's planned end.
    const cScheduleEntry* pNext = nullptr;
    // Skipped entries never went on air, so they neither close this window nor cut this play.
    for (size_t m = n + 1; m < aEntries.size() && !pNext; ++m)
      if (aEntries[m].eState != eEntryState::SKIPPED) pNext = &aEntries[m];
    cWindow window{beginOf(entry), pNext ? std::optional(beginOf(*pNext)) : dtNextBegin, false};
    // A kept end after the next begin is ignored: the next entry's begin wins, and no row is
    // counted for both.
    if (entry.dtEnded && (!window.dtEnd || *entry.dtEnded < *window.dtEnd)) {
      window.dtEnd = entry.dtEnded;
      window.bEndIncluded = true;
    }
    if (pNext && pNext->eMode == eStartMode::HARD && pNext->dtStart < beginOf(entry) + entry.PlannedLength())
      line.nModulesExpected = modulesBefore(entry, pNext->dtStart);

    // Sets of module numbers, so a module sent again after a restart counts once.
    std::set<int64_t> anAired, anPauses;
    // The automation's pauses (a production without segments airs no pause trigger): one that held
    // the play is a break; one resumed at once passed a segment end that has no break, unless the
    // entry schedules a break of no length there.
    int64_t nPausesHeld = 0, nPausesPassed = 0;
    // A skipped entry takes no rows or history, so its counts stay at zero even if its content
    // aired within its window in another play.
    if (entry.eState != eEntryState::SKIPPED) {
      for (const cAsRunRecord& row : aRows) {
        // Rows of another playtime, or with a negative module number, are passed over, as are
        // those below whose time does not parse.
        if (row.nPlaytime != entry.nPlaytime || row.nModule < 0) continue;
        const auto dtSent = parseUtcTimeText(row.sSentUtc);
        if (!dtSent || !contains(window, *dtSent)) continue;
        if (row.sKind == moduleKindName(eModuleKind_DATA)) {
          anAired.insert(row.nModule);
          if (!line.dtFirstSent || *dtSent < *line.dtFirstSent) line.dtFirstSent = dtSent;
        }
        // Looked at on rows of every kind, not only data modules.
        if (row.sTrigger == triggerTypeName(eTriggerType_PAUSE_PRODUCTION)) anPauses.insert(row.nModule);
      }
      const auto isAutomation = [](const cHistoryRow& row, std::string_view sWhat) {
        return row.sWhat == sWhat && row.sSource == historySourceName(eHistorySource::AUTOMATION);
      };
      for (auto pRow = aHistory.begin(); pRow != aHistory.end(); ++pRow) {
        // An interruption at the very begin of the window does not count, only one after it.
        if (isInterruption(pRow->sWhat) && contains(window, pRow->dtUtc) && pRow->dtUtc > window.dtBegin)
          ++line.nInterruptions;
        if (!isAutomation(*pRow, HistoryWhat::kPause) || !contains(window, pRow->dtUtc)) continue;
        // The search takes the next automation event of either kind. If that is another pause, or
        // there is none, this pause was not seen to resume and counts as held.
        const auto pResume = std::find_if(pRow + 1, aHistory.end(), [&](const cHistoryRow& later) {
          return isAutomation(later, HistoryWhat::kResume) || isAutomation(later, HistoryWhat::kPause);
        });
        // With the default interval of 100 ms, a resume 40 ms after the pause makes it passed, one
        // 5000 ms after makes it held.
        const bool bHeld = pResume == aHistory.end() || pResume->sWhat != HistoryWhat::kResume ||
                           pResume->dtUtc - pRow->dtUtc > settings.burstInterval;
        ++(bHeld ? nPausesHeld : nPausesPassed);
      }
    }
    line.nModulesAired = static_cast<int64_t>(anAired.size());
    // Breaks no longer than a burst interval cannot be told from a pause resumed at once, so they
    // are matched against the passed ones. With 2 held, 3 passed and 1 such break scheduled, 2 +
    // min(1, 3) = 3 breaks aired. Only when the history has no automation pause do the pause
    // triggers on the rows decide.
    const auto nZeroBreaks = std::count_if(entry.aBreaks.begin(), entry.aBreaks.end(),
                                           [&](const cScheduleBreak& pause) { return pause.nMs * std::chrono::milliseconds(1) <= settings.burstInterval; });
    line.nBreaksAired = nPausesHeld + nPausesPassed > 0
                            ? nPausesHeld + std::min<int64_t>(nZeroBreaks, nPausesPassed)
                            : static_cast<int64_t>(anPauses.size());
    // Its start on air as the channel kept it is when its first packet left; the record's sent_utc
    // is when the back end took the whole module, which a paced MPEG-2 module takes its bursts for.
    if (line.dtFirstSent) {
      const tUtcTime dtLeft = entry.dtStarted && entry.eState != eEntryState::SKIPPED ? *entry.dtStarted : *line.dtFirstSent;
      // Negative when it left before its planned start, which is never late. A kept start 250 ms
      // after the plan gives 250, over the default 100 and so late.
      line.nOffsetMs = std::chrono::duration_cast<std::chrono::milliseconds>(dtLeft - entry.dtStart).count();
    }

    // A planned entry whose planned end has passed is judged as over, though the channel never
    // marked it started or ended.
    const bool bOver = entry.eState == eEntryState::ENDED || entry.eState == eEntryState::SKIPPED ||
                       (entry.eState == eEntryState::PLANNED && beginOf(entry) + entry.PlannedLength() <= settings.dtNow);
    // The order decides where several verdicts fit: a play both late and short is reported as
    // late. The offset is read only after anAired is known not to be empty; a data row that fills
    // anAired also sets dtFirstSent, and with it the offset.
    if (entry.eState == eEntryState::SKIPPED) line.eVerdict = eReconcileVerdict::MISSED;
    else if (entry.eState == eEntryState::STARTED) line.eVerdict = eReconcileVerdict::ON_AIR;
    else if (!bOver) line.eVerdict = anAired.empty() ? eReconcileVerdict::DUE : eReconcileVerdict::ON_AIR;
    else if (anAired.empty()) line.eVerdict = eReconcileVerdict::MISSED;
    else if (*line.nOffsetMs > settings.burstInterval.count()) line.eVerdict = eReconcileVerdict::LATE;
    else if (line.nModulesAired < line.nModulesExpected) line.eVerdict = eReconcileVerdict::SHORT;
    else line.eVerdict = eReconcileVerdict::AIRED;
    aLines.push_back(std::move(line));
  }
  return aLines;
}

std::vector<cReconcileLine> reconcileChannel(IAsRunDatabase& database, std::string_view sChannel, tUtcTime dtFrom,
                                             tUtcTime dtTo, const cReconcileSettings& settings) {
  const std::vector<cScheduleEntry> aEntries = loadSchedule(database, sChannel, dtFrom, dtTo);
  if (aEntries.empty()) return {};
  std::optional<tUtcTime> dtNextBegin;
  // Looks past the requested range, as the entry closing the last window may start after dtTo. If
  // none is found within the horizon, dtNextBegin stays empty and that window is closed by the
  // kept end, if there is one.
  const std::vector<cScheduleEntry> aAfter = loadSchedule(database, sChannel, dtTo, dtTo + kNextEntryHorizon);
  for (const cScheduleEntry& entry : aAfter)
    if (entry.eState != eEntryState::SKIPPED) {
      dtNextBegin = beginOf(entry);
      break;
    }
  const auto [dtRowsFrom, dtRowsTo] = reconcileWindow(aEntries, settings.dtNow, dtNextBegin);
  std::vector<cAsRunRecord> aRows;
  std::vector<cHistoryRow> aHistory;
  // Page forward by time; rows of one instant never straddle pages, as the last one is read again.
  for (tUtcTime dtPage = dtRowsFrom;;) {
    std::vector<cAsRunRecord> aPage =
        database.AsRunBetween(sChannel, dtPage, dtRowsTo, IAsRunDatabase::kMostRowsPerRead);
    // A page below the limit means nothing is left to read.
    const bool bLast = aPage.size() < static_cast<size_t>(IAsRunDatabase::kMostRowsPerRead);
    const auto dtLast = aPage.empty() ? std::nullopt : parseUtcTimeText(aPage.back().sSentUtc);
    // A full page may have stopped in the middle of an instant. Its last instant is dropped and
    // the next page starts there, so those rows are neither lost nor doubled. The page must end
    // later than it began, or the next read would ask for the same rows again.
    if (!bLast && dtLast && *dtLast > dtPage) {
      // A copy, since erase_if moves rows about while the predicate still compares with this text.
      const std::string sLast = aPage.back().sSentUtc;
      std::erase_if(aPage, [&](const cAsRunRecord& row) { return row.sSentUtc == sLast; });
      aRows.insert(aRows.end(), aPage.begin(), aPage.end());
      dtPage = *dtLast;
      continue;
    }
    aRows.insert(aRows.end(), aPage.begin(), aPage.end());
    break;
  }
  // The same paging for the history, whose times are compared as instants rather than as text.
  for (tUtcTime dtPage = dtRowsFrom;;) {
    std::vector<cHistoryRow> aPage = database.History(sChannel, dtPage, dtRowsTo, IAsRunDatabase::kMostRowsPerRead);
    const bool bLast = aPage.size() < static_cast<size_t>(IAsRunDatabase::kMostRowsPerRead);
    if (!bLast && aPage.back().dtUtc > dtPage) {
      const tUtcTime dtLast = aPage.back().dtUtc;
      std::erase_if(aPage, [&](const cHistoryRow& row) { return row.dtUtc == dtLast; });
      aHistory.insert(aHistory.end(), aPage.begin(), aPage.end());
      dtPage = dtLast;
      continue;
    }
    aHistory.insert(aHistory.end(), aPage.begin(), aPage.end());
    break;
  }
  return reconcileEntries(aEntries, aRows, aHistory, settings, dtNextBegin);
}

namespace {

// The header of the CSV. The order must match the fields reconcileCsv writes, and the names are
// the keys reconcileJson uses, so a new column is added in all three places.
const std::vector<std::string> kReconcileColumns{
    "id",           "start",          "start_local",      "start_mode",    "dir",
    "playtime",     "first_sent_utc", "first_sent_local", "offset_ms",     "modules_expected",
    "modules_aired", "breaks_scheduled", "breaks_aired",  "interruptions", "verdict"};

}  // namespace

nlohmann::json reconcileJson(std::span<const cReconcileLine> aLines, const cChannelZone& zone) {
  nlohmann::json entries = nlohmann::json::array();
  for (const cReconcileLine& line : aLines) {
    // A missing time is null in the JSON, where the CSV has an empty field.
    const auto optionalJson = [&](const std::optional<tUtcTime>& time, const cChannelZone* pZone) {
      return time ? nlohmann::json(optionalTime(time, pZone)) : nlohmann::json(nullptr);
    };
    entries.push_back({{"id", line.entry.sId},
                       {"start", instantText(line.entry.dtStart)},
                       {"start_local", zone.LocalText(line.entry.dtStart)},
                       {"start_mode", startModeName(line.entry.eMode)},
                       {"dir", line.entry.sDir},
                       {"playtime", line.entry.nPlaytime},
                       {"first_sent_utc", optionalJson(line.dtFirstSent, nullptr)},
                       {"first_sent_local", optionalJson(line.dtFirstSent, &zone)},
                       {"offset_ms", line.nOffsetMs ? nlohmann::json(*line.nOffsetMs) : nlohmann::json(nullptr)},
                       {"modules_expected", line.nModulesExpected},
                       {"modules_aired", line.nModulesAired},
                       {"breaks_scheduled", line.nBreaksScheduled},
                       {"breaks_aired", line.nBreaksAired},
                       {"interruptions", line.nInterruptions},
                       {"verdict", verdictName(line.eVerdict)}});
  }
  return {{"entries", std::move(entries)}};
}

// One header line, then one record per entry; with no entries the header is still written.
std::string reconcileCsv(std::span<const cReconcileLine> aLines, const cChannelZone& zone) {
  std::string sCsv = csvLine(kReconcileColumns);
  for (const cReconcileLine& line : aLines) {
    sCsv += csvLine({line.entry.sId, instantText(line.entry.dtStart), zone.LocalText(line.entry.dtStart),
                     std::string(startModeName(line.entry.eMode)), line.entry.sDir,
                     std::to_string(line.entry.nPlaytime), optionalTime(line.dtFirstSent, nullptr),
                     optionalTime(line.dtFirstSent, &zone), line.nOffsetMs ? std::to_string(*line.nOffsetMs) : "",
                     std::to_string(line.nModulesExpected), std::to_string(line.nModulesAired),
                     std::to_string(line.nBreaksScheduled), std::to_string(line.nBreaksAired),
                     std::to_string(line.nInterruptions), std::string(verdictName(line.eVerdict))});
  }
  return sCsv;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
