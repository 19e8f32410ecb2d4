#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/cLogQueue.h"

namespace Brenlow::Streamer::Tool::Serve {

// Where the service's lines go.
struct cServiceLogOutputs {
  bool bStderr = true;
  // A file rotated before a line would take it past nFileBytes: PATH, then PATH's stem .1, .2, ...
  // (serve.log, serve.1.log, ...), nFiles files in all with the one written.
  std::optional<std::filesystem::path> file{};
  uint64_t nFileBytes = 100ULL << 20;
  size_t nFiles = 10;
  bool operator==(const cServiceLogOutputs&) const = default;
};

// The service's log: one line per message with the UTC time, the level and the channel, or one
// JSON object per line, on standard error (the service manager keeps the lines) and in a file.
// The lines are written by a thread of the log's own (cLogQueue): no channel waits on an
// output. Any thread.
class cServiceLog {
public:
  using eLevel = IStreamerLogger::eStreamerLogLevel;

  // Shows the service's messages of nShowLevel and more important ones, as `play --log-level`
  // does, and the library's by showsLibrary(). Throws when the file cannot be opened.
  cServiceLog(bool bJson, int32_t nShowLevel, const cServiceLogOutputs& outputs = {}, cLogQueueSettings queue = {});

  // The service's own message.
  void Write(eLevel eLevel, std::string_view sChannel, std::string_view sMessage);
  bool Shows(eLevel eLevel) const noexcept;
  void Info(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_INFO, sChannel, sMessage); }
  void Warning(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_WARNING, sChannel, sMessage); }
  void Failure(std::string_view sChannel, std::string_view sMessage) { Write(IStreamerLogger::eStreamerLogLevel_FAILURE, sChannel, sMessage); }

  // A message of the library on a channel, shown by showsLibrary().
  void WriteLibraryMessage(eLevel eLevel, std::string_view sChannel, std::string_view sMessage);
  bool ShowsLibrary(eLevel eLevel) const noexcept { return showsLibrary(m_nShowLevel, eLevel); }
  // The library's logger for one channel.
  std::shared_ptr<IStreamerLogger> ChannelLogger(std::string sChannel);

  // The lines dropped because the outputs could not keep up (streamer_log_lines_dropped_total).
  uint64_t get_DroppedLines() const { return m_queue.get_DroppedLines(); }

  // The line as written, without its line end.
  std::string Format(tUtcTime time, eLevel eLevel, std::string_view sChannel, std::string_view sMessage) const;

  // The library says at INFO what every module does, two lines every 2 s on a channel that
  // holds: its INFO lines come at level 4 with its CONFIG ones, while the default level 3 shows
  // the service's own INFO lines (what each channel does) and the library's warnings and
  // failures. At every other level both read as `play --log-level`.
  static bool showsLibrary(int32_t nShowLevel, eLevel eLevel);

private:
  void queue(eLevel eLevel, std::string_view sChannel, std::string_view sMessage);

  const bool m_bJson;
  const int32_t m_nShowLevel;
  cLogQueue m_queue;
};

}  // namespace Brenlow::Streamer::Tool::Serve
