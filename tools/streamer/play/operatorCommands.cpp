/*
 * Parses a line of operator input into a command value, and holds the command words and the help
 * text. A line is split into words, the first word picks the command, and its arguments are
 * checked before a command is returned. A bad line throws nothing: the result carries an error
 * text instead. A blank or comment line carries neither command nor error, so callers have to tell
 * three outcomes apart.
 */
#include "tools/streamer/play/operatorCommands.h"

#include <charconv>
#include <vector>

#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

namespace {

// The views point into the text of sLine and are valid only as long as that text is. Carriage
// return separates words too, so lines that end in CR LF parse like others.
std::vector<std::string_view> words(std::string_view sLine) {
  std::vector<std::string_view> asWords;
  size_t n = 0;
  while (n < sLine.size()) {
    while (n < sLine.size() && (sLine[n] == ' ' || sLine[n] == '\t' || sLine[n] == '\r')) ++n;
    const size_t nStart = n;
    while (n < sLine.size() && sLine[n] != ' ' && sLine[n] != '\t' && sLine[n] != '\r') ++n;
    // Trailing blanks leave an empty word at the end, which is not stored.
    if (n > nStart) asWords.push_back(sLine.substr(nStart, n - nStart));
  }
  return asWords;
}

std::optional<int32_t> int32Of(std::string_view sText) { return parseInteger<int32_t>(sText); }

cParsedCommand failed(std::string sError) { return {std::nullopt, std::move(sError)}; }

}  // namespace

std::string_view commandName(cOperatorCommand::eKind eKind) {
  using eK = cOperatorCommand::eKind;
  switch (eKind) {
    case eK::ePrepare: return "prepare";
    case eK::ePause: return "pause";
    case eK::eResume: return "resume";
    case eK::eSkip: return "skip";
    case eK::eLive: return "live";
    case eK::eLivePause: return "live-pause";
    case eK::eLiveResume: return "live-resume";
    case eK::eStatus: return "status";
    case eK::eStop: return "stop";
    case eK::eHelp: return "help";
  }
  return "?";
}

cParsedCommand parseOperatorCommand(std::string_view sLine) {
  using eK = cOperatorCommand::eKind;
  const std::vector<std::string_view> asWords = words(sLine);
  // Testing the first word makes "#pause" and "  # pause" comments alike.
  if (asWords.empty() || asWords.front().starts_with('#')) return {};
  const std::string_view sWord = asWords.front();
  const size_t nArgs = asWords.size() - 1;
  cOperatorCommand command;

  struct cSimple {
    std::string_view sName;
    eK eKind;
  };
  static constexpr cSimple kSimple[] = {{"prepare", eK::ePrepare}, {"pause", eK::ePause},   {"resume", eK::eResume},
                                        {"live-resume", eK::eLiveResume}, {"status", eK::eStatus},
                                        {"stop", eK::eStop},       {"help", eK::eHelp}};
  // The commands without arguments share this table. A match with extra words fails at once, so
  // "pause now" is an error and not a pause.
  for (const cSimple& simple : kSimple) {
    if (sWord != simple.sName) continue;
    if (nArgs != 0) return failed(std::string(sWord) + " takes no arguments");
    command.eCommand = simple.eKind;
    return {command, {}};
  }
  if (sWord == "skip") {
    // A wrong number of words and a bad number both end as an empty optional, so one usage line
    // covers both.
    const std::optional<int32_t> nMs = nArgs == 1 ? int32Of(asWords[1]) : std::nullopt;
    if (!nMs) return failed("usage: skip MS (a whole number of milliseconds, negative to go back)");
    command.eCommand = eK::eSkip;
    command.nSkipTimeMs = *nMs;
    return {command, {}};
  }
  if (sWord == "live") {
    // There is no quoting, so a directory or base name with a space in it gives too many words and
    // is refused.
    if (nArgs != 2) return failed("usage: live DIR BASE");
    command.eCommand = eK::eLive;
    command.sLiveDir = std::string(asWords[1]);
    command.sLiveBaseName = std::string(asWords[2]);
    return {command, {}};
  }
  if (sWord == "live-pause") {
    command.eCommand = eK::eLivePause;
    // n walks over the optional words in their fixed order. "live-pause hide 3000" takes both and
    // ends at 3, the number of words; "live-pause 3000 hide" stops at 2 with hide unread and fails
    // the last check.
    size_t n = 1;
    if (n < asWords.size() && asWords[n] == "hide") {
      command.bHideInteractivity = true;
      ++n;
    }
    if (n < asWords.size()) {
      const std::optional<int32_t> nMs = int32Of(asWords[n]);
      if (!nMs || *nMs < 0) return failed("usage: live-pause [hide] [MS] (MS: milliseconds, 0 or more)");
      command.nLivePauseMs = *nMs;
      ++n;
    }
    if (n != asWords.size()) return failed("usage: live-pause [hide] [MS] (MS: milliseconds, 0 or more)");
    return {command, {}};
  }
  return failed("unknown command \"" + std::string(sWord) + "\" (try help)");
}

std::string operatorHelpText() {
  return "commands, one per line:\n"
         "  prepare            announce a pause at the end of this segment (PrepareToPause)\n"
         "  pause              pause now (PauseContent); mid-segment the rest of the segment is dropped\n"
         "  resume             resume after a pause (ResumeContent)\n"
         "  skip MS            skip MS milliseconds forward, or back when negative\n"
         "  live DIR BASE      queue live data DIR/BASE.config<suffix> and DIR/BASE.modules<suffix>\n"
         "  live-pause [hide] [MS]  hold the stream at once; hide sends a pause trigger; MS resumes by itself\n"
         "  live-resume        end the live pause (a hiding one sends a resume trigger)\n"
         "  status             show the state of the play\n"
         "  stop               stop the play and end\n"
         "  help               show this list";
}

}  // namespace Brenlow::Streamer::Tool
