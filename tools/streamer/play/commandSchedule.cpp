/*
 * Turns the text of a commands file into operator commands ordered by stream time. One function
 * reads the file and passes its text on; the other walks it line by line, splits off the leading
 * time and leaves the rest to the parser that also serves typed commands. The first bad line
 * throws, so a caller gets a whole schedule or none.
 */
#include "tools/streamer/play/commandSchedule.h"

#include <algorithm>
#include <stdexcept>

#include "tools/streamer/common/integerText.h"
#include "tools/streamer/common/productionFiles.h"

namespace Brenlow::Streamer::Tool {

std::vector<cScheduledCommand> parseCommandSchedule(std::string_view sText, std::string_view sFileName) {
  std::vector<cScheduledCommand> aCommands;
  size_t nLine = 0;
  while (!sText.empty()) {
    const size_t nEnd = sText.find('\n');
    std::string_view sLine = sText.substr(0, nEnd);
    // On a last line without a newline nEnd is npos, and npos + 1 would wrap to 0, remove nothing
    // and loop forever.
    sText.remove_prefix(nEnd == std::string_view::npos ? sText.size() : nEnd + 1);
    ++nLine;
    const std::string sOrigin = std::string(sFileName) + " line " + std::to_string(nLine);
    const size_t nFirst = sLine.find_first_not_of(" \t\r");
    if (nFirst == std::string_view::npos || sLine[nFirst] == '#') continue;
    sLine.remove_prefix(nFirst);
    // For "1500 skip -200" this is 4: the digits give 1500 and " skip -200" goes to the command
    // parser. A line with only a time leaves an empty rest, reported as a missing command.
    const size_t nDigits = std::min(sLine.find_first_of(" \t"), sLine.size());
    const std::optional<int64_t> nMs = parseInteger<int64_t>(sLine.substr(0, nDigits), 0);
    if (!nMs || sLine.starts_with('+'))
      throw std::runtime_error(sOrigin + ": expected a stream time in milliseconds (0 or more) before the command");
    const cParsedCommand parsed = parseOperatorCommand(sLine.substr(nDigits));
    if (!parsed.command)
      throw std::runtime_error(sOrigin + ": " + (parsed.sError.empty() ? "no command after the time" : parsed.sError));
    aCommands.push_back({std::chrono::milliseconds(*nMs), *parsed.command, sOrigin});
  }
  std::stable_sort(aCommands.begin(), aCommands.end(),
                   [](const cScheduledCommand& a, const cScheduledCommand& b) { return a.streamTime < b.streamTime; });
  return aCommands;
}

std::vector<cScheduledCommand> readCommandSchedule(const std::filesystem::path& file) {
  return parseCommandSchedule(readTextFile(file), file.string());
}

}  // namespace Brenlow::Streamer::Tool
