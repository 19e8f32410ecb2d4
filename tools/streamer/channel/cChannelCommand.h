#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"
#include "tools/streamer/channel/cBreakPlan.h"

namespace Brenlow::Streamer::Tool {

struct cPlayPlan;

// One control call of a channel, whoever asks: the console, the API, the break automation, a
// schedule, the programme's cues. The fields a kind does not use stay at their defaults.
struct cChannelCommand {
  enum class eKind { ePlay, eStop, ePrepare, ePause, eResume, eSkip, eLivePause, eLiveResume, eLiveData };

  eKind eCommand = eKind::eStop;
  std::filesystem::path dir;             // play: the production; live data: the folder of the block
  int32_t nPlaytime = 0;                 // play
  bool bStartPaused = false;             // play
  // Play: the first data module, and the instant of its slot on the channel's clock (none: at
  // once), so that a scheduled start puts its first module on air at its start.
  int64_t nFirstModule = 0;
  std::optional<tUtcTime> dtFirstDue;
  // Play: its breaks, in place of the channel's own; and the production read ahead of time
  // (for dir and nPlaytime), so that nothing is read at the instant of a start.
  std::optional<cBreakPlan> breakPlan;
  std::shared_ptr<const cPlayPlan> pPlan;
  int32_t nMs = 0;                       // skip: milliseconds, back when negative
  bool bHide = false;                    // live pause: hide the interactivity
  std::optional<int32_t> nLivePauseMs;   // live pause: it resumes by itself after this long
  // Live pause: when the one who asked will end it (a cue break's planned end), kept with the
  // play so that one put back by a restart, which that one no longer knows, still ends then.
  std::optional<tUtcTime> dtPlannedEnd;
  std::string sLiveBase;                 // live data: the base name of its two files

  // A call with no arguments: stop, prepare, pause, resume, live resume.
  static cChannelCommand Of(eKind eCommand);
  static cChannelCommand Play(std::filesystem::path dir, int32_t nPlaytime, bool bStartPaused);
  static cChannelCommand Skip(int32_t nMs);
  static cChannelCommand LivePause(bool bHide, std::optional<int32_t> nResumeAfterMs);
  static cChannelCommand LiveData(std::filesystem::path dir, std::string sBase);
};

// Who asked for a call, as the channel's history and log name them.
struct cCommandSource {
  enum class eKind { eConsole, eApi, eSchedule, eAutomation, eCues, eService };
  eKind eFrom = eKind::eService;
  std::string sDetail;  // e.g. the token's name, the entry's id, the cue's event id
};

// "play", "stop", "prepare", "pause", "resume", "skip", "live-pause", "live-resume", "live-data":
// the API's names of the calls.
std::string_view commandName(cChannelCommand::eKind eKind);
// "console", "api", "schedule", "automation", "cues", "service".
std::string_view sourceName(cCommandSource::eKind eKind);

}  // namespace Brenlow::Streamer::Tool
