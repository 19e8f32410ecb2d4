#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer::Tool {

// Who made a channel do what it did.
enum class eHistorySource { API, SCHEDULE, AUTOMATION, CUES, SERVICE };

// "api", "schedule", "automation", "cues", "service": the names the record and the API use.
std::string_view historySourceName(eHistorySource eSource);

// The names of what a channel did, one home for the record, the API and the page.
namespace HistoryWhat {
inline constexpr std::string_view kPlay = "play";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kPrepare = "prepare";
inline constexpr std::string_view kPause = "pause";
inline constexpr std::string_view kResume = "resume";
inline constexpr std::string_view kSkip = "skip";
inline constexpr std::string_view kLivePause = "live-pause";
inline constexpr std::string_view kLiveResume = "live-resume";
inline constexpr std::string_view kLiveData = "live-data";
inline constexpr std::string_view kFailure = "failure";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kTakeover = "takeover";
inline constexpr std::string_view kScheduleStarted = "schedule-started";
inline constexpr std::string_view kScheduleEnded = "schedule-ended";
inline constexpr std::string_view kScheduleSkipped = "schedule-skipped";
inline constexpr std::string_view kScheduleRefused = "schedule-refused";
inline constexpr std::string_view kScheduleReplaced = "schedule-replaced";
inline constexpr std::string_view kScheduleDeleted = "schedule-deleted";
inline constexpr std::string_view kScheduleHeld = "schedule-held";
inline constexpr std::string_view kScheduleReleased = "schedule-released";
inline constexpr std::string_view kScheduleNext = "schedule-next";
inline constexpr std::string_view kScheduleRealigned = "schedule-realigned";
}  // namespace HistoryWhat

// One thing a channel did. sToken and sEntry are empty when there is none (NULL in the table).
struct cHistoryRow {
  int64_t nId = 0;  // given by the database; 0 until the row is stored
  std::string sChannel;
  tUtcTime dtUtc{};
  std::string sWhat;     // one of HistoryWhat
  std::string sDetail;   // free text for people: the playtime and directory, the error, ...
  std::string sSource;   // historySourceName
  std::string sToken;    // the name of the token of an API call, where tokens have names
  std::string sEntry;    // the schedule entry's id for a schedule action

  bool operator==(const cHistoryRow&) const = default;
};

}  // namespace Brenlow::Streamer::Tool
