/*
 * Builds channel commands and names their kinds and sources as text. The factories with arguments
 * start from Of, which leaves the other fields at their defaults, and fill in what they are given.
 * Fields no factory takes, such as dtPlannedEnd or breakPlan, are set by the caller on the
 * returned command.
 */
#include "tools/streamer/channel/cChannelCommand.h"

namespace Brenlow::Streamer::Tool {

cChannelCommand cChannelCommand::Of(eKind eCommand) {
  cChannelCommand command;
  command.eCommand = eCommand;
  return command;
}

cChannelCommand cChannelCommand::Play(std::filesystem::path dir, int32_t nPlaytime, bool bStartPaused) {
  cChannelCommand command = Of(eKind::ePlay);
  command.dir = std::move(dir);
  command.nPlaytime = nPlaytime;
  command.bStartPaused = bStartPaused;
  return command;
}

// Nothing is checked here: cChannelCore::skip divides the pending total by 2000 ms toward zero, so
// -3000 counts as one module back.
cChannelCommand cChannelCommand::Skip(int32_t nMs) {
  cChannelCommand command = Of(eKind::eSkip);
  command.nMs = nMs;
  return command;
}

// Without nResumeAfterMs the pause books no resume of its own; 0 makes it due at once, and
// cChannelCore::livePause refuses a negative value.
cChannelCommand cChannelCommand::LivePause(bool bHide, std::optional<int32_t> nResumeAfterMs) {
  cChannelCommand command = Of(eKind::eLivePause);
  command.bHide = bHide;
  command.nLivePauseMs = nResumeAfterMs;
  return command;
}

cChannelCommand cChannelCommand::LiveData(std::filesystem::path dir, std::string sBase) {
  cChannelCommand command = Of(eKind::eLiveData);
  command.dir = std::move(dir);
  command.sLiveBase = std::move(sBase);
  return command;
}

// The views point at string literals, so they stay valid for the whole program.
std::string_view commandName(cChannelCommand::eKind eKind) {
  using eK = cChannelCommand::eKind;
  switch (eKind) {
    case eK::ePlay: return "play";
    case eK::eStop: return "stop";
    case eK::ePrepare: return "prepare";
    case eK::ePause: return "pause";
    case eK::eResume: return "resume";
    case eK::eSkip: return "skip";
    case eK::eLivePause: return "live-pause";
    case eK::eLiveResume: return "live-resume";
    case eK::eLiveData: return "live-data";
  }
  return "unknown";
}

std::string_view sourceName(cCommandSource::eKind eKind) {
  using eK = cCommandSource::eKind;
  switch (eKind) {
    case eK::eConsole: return "console";
    case eK::eApi: return "api";
    case eK::eSchedule: return "schedule";
    case eK::eAutomation: return "automation";
    case eK::eCues: return "cues";
    case eK::eService: return "service";
  }
  return "unknown";
}

}  // namespace Brenlow::Streamer::Tool
