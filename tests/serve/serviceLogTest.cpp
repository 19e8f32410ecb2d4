// The service's log lines: UTC time, level and channel on one line, or one JSON object a line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/streamer/serve/cServiceLog.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

const tUtcTime kTime = std::chrono::time_point_cast<tUtcTicks>(std::chrono::sys_days{std::chrono::year{2026} / 12 / 24}) +
                       std::chrono::hours(9) + std::chrono::milliseconds(1234);

TEST(serviceLogTest, ATextLineHasTimeLevelChannelAndOneLineOfMessage) {
  const cServiceLog log(false, 3);
  EXPECT_EQ(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_WARNING, "news", "two\nlines"),
            "2026-12-24T09:00:01.234Z WARNING [news] two lines");
  EXPECT_EQ(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_INFO, "", "up"), "2026-12-24T09:00:01.234Z INFO [serve] up");
}

TEST(serviceLogTest, AJsonLineIsOneObjectWhateverTheMessageHolds) {
  const cServiceLog log(true, 3);
  const std::string sLine = log.Format(kTime, IStreamerLogger::eStreamerLogLevel_FAILURE, "news", "a \"quote\"\nand \xff");
  EXPECT_EQ(sLine.find('\n'), std::string::npos);
  const nlohmann::json line = nlohmann::json::parse(sLine);
  EXPECT_EQ(line["time"], "2026-12-24T09:00:01.234Z");
  EXPECT_EQ(line["level"], "FAILURE");
  EXPECT_EQ(line["channel"], "news");
  EXPECT_EQ(line["message"].get<std::string>().substr(0, 17), "a \"quote\"\nand \xEF\xBF\xBD");
  EXPECT_TRUE(nlohmann::json::parse(log.Format(kTime, IStreamerLogger::eStreamerLogLevel_INFO, "", "up"))["channel"].is_null());
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
