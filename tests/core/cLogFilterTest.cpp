// A logger that also says which levels it takes gets only those, on host threads and on the send
// thread, and is asked before a message is made; a plain logger still gets every level.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "Streamer/host/IStreamerLogFilter.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPlayHarness.h"
#include "tests/support/cTestStreamer.h"

namespace Brenlow::Streamer::Testing {
namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

// Takes failures and warnings only; counts what it was asked.
class cFailuresOnlyLogger final : public cCapturingLogger, public IStreamerLogFilter {
public:
  bool TakesLevel(eLevel eLevelAsked) const noexcept override {
    m_nAsked.fetch_add(1);
    return eLevelAsked == IStreamerLogger::eStreamerLogLevel_FAILURE ||
           eLevelAsked == IStreamerLogger::eStreamerLogLevel_WARNING;
  }
  size_t Asked() const { return m_nAsked.load(); }

private:
  mutable std::atomic<size_t> m_nAsked{0};
};

class cLogFilterTest : public cPlayHarness {
protected:
  // Cues and plays a production of four modules to its end with the logger; the levels it got.
  std::set<int32_t> PlayWith(const std::shared_ptr<cCapturingLogger>& pLogger) {
    cTestStreamer streamer(".mpeg", 188, 4);
    connect(streamer);
    streamer.set_Logger(pLogger);
    writeProduction(folder(1), 1, ".mpeg", cProductionSpec{}.Sizes(752, 752));
    streamer.SetContentDirectory(1, folder(1).string());
    streamer.CueContent(1);
    streamer.PlayContent(1, false);
    EXPECT_TRUE(runToEnd(*m_pClock, streamer));
    streamer.StopContent(1);
    std::set<int32_t> levels;
    for (const auto& line : pLogger->Lines()) levels.insert(line.nLevel);
    return levels;
  }
};

TEST_F(cLogFilterTest, AFilteringLoggerGetsOnlyTheLevelsItTakes) {
  auto pFiltering = std::make_shared<cFailuresOnlyLogger>();
  const std::set<int32_t> filtered = PlayWith(pFiltering);
  EXPECT_TRUE(filtered.empty() || filtered == std::set<int32_t>{IStreamerLogger::eStreamerLogLevel_WARNING});
  EXPECT_GT(pFiltering->Asked(), 10U) << "the streamer did not ask before making its messages";

  // The control: the same play tells a plain logger of every kind of step.
  const std::set<int32_t> all = PlayWith(std::make_shared<cCapturingLogger>());
  EXPECT_TRUE(all.contains(IStreamerLogger::eStreamerLogLevel_DETAIL));
  EXPECT_TRUE(all.contains(IStreamerLogger::eStreamerLogLevel_INFO));
  EXPECT_TRUE(all.contains(IStreamerLogger::eStreamerLogLevel_CONFIG));
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
