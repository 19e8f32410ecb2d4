/*
 * Turns log messages into single lines and pushes them to a queue built on the chosen outputs,
 * stderr and a rotating file. Write takes messages at the configured level; a ChannelLogger passes
 * the library's through WriteLibraryMessage, which has its own level rule. Both end in queue,
 * which stamps and formats a message on the calling thread before pushing it.
 */
#include "tools/streamer/serve/cServiceLog.h"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

class cChannelLogger final : public IStreamerLogger, public IStreamerLogFilter {
public:
  // Keeps a reference, so the cServiceLog must outlive the loggers it gives out.
  cChannelLogger(cServiceLog& log, std::string sChannel) : m_log(log), m_sChannel(std::move(sChannel)) {}
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    m_log.WriteLibraryMessage(eLevel, m_sChannel, sMessage);
  }
  // The same test that WriteLibraryMessage applies, so a level declined here would be dropped
  // there too.
  bool TakesLevel(eStreamerLogLevel eLevel) const noexcept override { return m_log.ShowsLibrary(eLevel); }

private:
  cServiceLog& m_log;
  const std::string m_sChannel;
};

// A message of the library may hold anything; a line end would split one event over two lines.
std::string oneLine(std::string_view sText) {
  std::string sLine(sText);
  for (char& c : sLine)
    if (c == '\n' || c == '\r') c = ' ';
  return sLine;
}

std::vector<std::shared_ptr<spdlog::sinks::sink>> outputSinks(const cServiceLogOutputs& outputs) {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> apSinks;
  // Only the log's worker writes to them: the single-threaded kinds.
  if (outputs.bStderr) apSinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_st>());
  if (outputs.file) {
    try {
      // spdlog counts the rotated files apart from the current one: nFiles of 5 gives the live
      // file and 4 old ones.
      apSinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_st>(outputs.file->string(), outputs.nFileBytes,
                                                                               outputs.nFiles - 1));
    } catch (const std::exception& error) {
      throw std::runtime_error("log file " + outputs.file->string() + ": " + error.what());
    }
  }
  return apSinks;
}

}  // namespace

cServiceLog::cServiceLog(bool bJson, int32_t nShowLevel, const cServiceLogOutputs& outputs, cLogQueueSettings queue)
    : m_bJson(bJson),
      m_nShowLevel(nShowLevel),
      m_queue(outputSinks(outputs),
              [this](tUtcTime dtTime, eLevel eLevel, std::string_view sMessage) { return Format(dtTime, eLevel, "", sMessage); },
              queue) {}

// An empty channel becomes null in JSON and "serve" in text; the callback given to m_queue passes
// one.
std::string cServiceLog::Format(tUtcTime time, eLevel eLevel, std::string_view sChannel, std::string_view sMessage) const {
  if (m_bJson) {
    nlohmann::json line{{"time", utcTimeText(time)},
                        {"level", cStderrLogger::levelName(eLevel)},
                        {"channel", sChannel.empty() ? nlohmann::json() : nlohmann::json(std::string(sChannel))},
                        {"message", std::string(sMessage)}};
    // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw. JSON
    // escapes line ends in the message, so only the text form needs oneLine.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return utcTimeText(time) + " " + cStderrLogger::levelName(eLevel) + " [" +
         std::string(sChannel.empty() ? "serve" : sChannel) + "] " + oneLine(sMessage);
}

bool cServiceLog::Shows(eLevel eLevel) const noexcept { return cStderrLogger::shows(m_nShowLevel, eLevel); }

// At INFO the library is held to WARNING, so its INFO messages are left out; any other setting
// applies to it unchanged.
bool cServiceLog::showsLibrary(int32_t nShowLevel, eLevel eLevel) {
  return cStderrLogger::shows(nShowLevel == IStreamerLogger::eStreamerLogLevel_INFO ? IStreamerLogger::eStreamerLogLevel_WARNING : nShowLevel,
                              eLevel);
}

void cServiceLog::Write(eLevel eLevel, std::string_view sChannel, std::string_view sMessage) {
  if (Shows(eLevel)) queue(eLevel, sChannel, sMessage);
}

void cServiceLog::WriteLibraryMessage(eLevel eLevel, std::string_view sChannel, std::string_view sMessage) {
  if (ShowsLibrary(eLevel)) queue(eLevel, sChannel, sMessage);
}

void cServiceLog::queue(eLevel eLevel, std::string_view sChannel, std::string_view sMessage) {
  // Taken before queueing, so the line carries the time of the call and not of its writing.
  const tUtcTime now = std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now());
  m_queue.Push(Format(now, eLevel, sChannel, sMessage));
}

std::shared_ptr<IStreamerLogger> cServiceLog::ChannelLogger(std::string sChannel) {
  return std::make_shared<cChannelLogger>(*this, std::move(sChannel));
}

}  // namespace Brenlow::Streamer::Tool::Serve
