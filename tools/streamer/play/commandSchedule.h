#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/play/operatorCommands.h"

namespace Brenlow::Streamer::Tool {

// An operator command that a commands file schedules at a stream time.
struct cScheduledCommand {
  std::chrono::milliseconds streamTime{0};  // from the start of the play
  cOperatorCommand command;
  std::string sOrigin;  // "FILE line N", for messages
};

// Lines "MS COMMAND", MS the stream time in milliseconds; blank lines and lines starting with
// "#" are skipped. std::runtime_error names the file and line of a bad one. Sorted by time,
// lines of the same time in file order.
std::vector<cScheduledCommand> parseCommandSchedule(std::string_view sText, std::string_view sFileName);
std::vector<cScheduledCommand> readCommandSchedule(const std::filesystem::path& file);

}  // namespace Brenlow::Streamer::Tool
