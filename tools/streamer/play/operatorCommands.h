#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// One operator command of a play, as typed on standard input or scheduled in a commands file.
struct cOperatorCommand {
  enum class eKind { ePrepare, ePause, eResume, eSkip, eLive, eLivePause, eLiveResume, eStatus, eStop, eHelp };
  eKind eCommand = eKind::eStatus;
  int32_t nSkipTimeMs = 0;                 // skip
  std::string sLiveDir;                    // live
  std::string sLiveBaseName;               // live
  bool bHideInteractivity = false;         // live-pause
  std::optional<int32_t> nLivePauseMs;     // live-pause: resume by itself after this time
};

// A parsed line: a command, nothing (blank or comment), or the one-line error for it.
struct cParsedCommand {
  std::optional<cOperatorCommand> command;
  std::string sError;
};

cParsedCommand parseOperatorCommand(std::string_view sLine);

// The command word, as typed.
std::string_view commandName(cOperatorCommand::eKind eKind);

// The lines that `help` prints.
std::string operatorHelpText();

}  // namespace Brenlow::Streamer::Tool
