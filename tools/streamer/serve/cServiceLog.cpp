#include "tools/streamer/serve/cServiceLog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/common/utcTimeText.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

class cChannelLogger final : public IStreamerLogger, public IStreamerLogFilter {
public:
  cChannelLogger(cServiceLog& log, std::string sChannel) : m_log(log), m_sChannel(std::move(sChannel)) {}
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    m_log.Write(eLevel, m_sChannel, sMessage);
  }
  bool TakesLevel(eStreamerLogLevel eLevel) const noexcept override { return m_log.Shows(eLevel); }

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

}  // namespace

cServiceLog::cServiceLog(bool bJson, int32_t nShowLevel) : m_bJson(bJson), m_nShowLevel(nShowLevel) {}

std::string cServiceLog::Format(tUtcTime time, eLevel eLevel, std::string_view sChannel, std::string_view sMessage) const {
  if (m_bJson) {
    nlohmann::json line{{"time", utcTimeText(time)},
                        {"level", cStderrLogger::levelName(eLevel)},
                        {"channel", sChannel.empty() ? nlohmann::json() : nlohmann::json(std::string(sChannel))},
                        {"message", std::string(sMessage)}};
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return utcTimeText(time) + " " + cStderrLogger::levelName(eLevel) + " [" +
         std::string(sChannel.empty() ? "serve" : sChannel) + "] " + oneLine(sMessage);
}

bool cServiceLog::Shows(eLevel eLevel) const noexcept { return cStderrLogger::shows(m_nShowLevel, eLevel); }

void cServiceLog::Write(eLevel eLevel, std::string_view sChannel, std::string_view sMessage) {
  if (!Shows(eLevel)) return;
  const tUtcTime now = std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now());
  const std::string sLine = Format(now, eLevel, sChannel, sMessage) + "\n";
  std::scoped_lock lock(m_mutex);
  std::fwrite(sLine.data(), 1, sLine.size(), stderr);
  std::fflush(stderr);
}

std::shared_ptr<IStreamerLogger> cServiceLog::ChannelLogger(std::string sChannel) {
  return std::make_shared<cChannelLogger>(*this, std::move(sChannel));
}

}  // namespace Brenlow::Streamer::Tool::Serve
