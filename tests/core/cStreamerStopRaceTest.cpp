// No module, and no hand-over of one, starts once a stop is under way, whatever the order in
// which the send thread sees the stopped state and the stop request.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Streamer/triggers/eTriggerType.h"
#include "tests/support/cHookLogger.h"
#include "tests/support/cPlayFixture.h"
#include "tests/support/cRecordingObserver.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using eType = cRecordingObserver::eType;

constexpr int START = eTriggerType_START_PRODUCTION;
constexpr int TICK = eTriggerType_TICK;

// A gate that one thread waits at until another opens it.
class cGate {
public:
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bOpen; });
  }
  void Open() {
    {
      std::scoped_lock lock(m_mutex);
      m_bOpen = true;
    }
    m_cv.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bOpen = false;
};

class cStreamerStopRaceTest : public cPlayFixture {
protected:
  void SetUp() override {
    cPlayFixture::SetUp();
    m_pStreamer->set_Logger(m_pHookLogger);
    m_pStreamer->set_Observer(m_pObserver);
  }

  std::shared_ptr<cHookLogger> m_pHookLogger = std::make_shared<cHookLogger>();
  std::shared_ptr<cRecordingObserver> m_pObserver = std::make_shared<cRecordingObserver>();
};

// The send thread reads the state after StopContent stored STOPPED and before it requested the
// stop: a play started paused and stopped at once must put nothing on air.
TEST_F(cStreamerStopRaceTest, AThreadThatSeesStoppedBeforeItsStopRequestSendsNothing) {
  Cue({START, TICK, TICK}, false);
  cGate threadStart;
  cGate stopWindow;
  m_pHookLogger->m_onLine = [&](auto, const std::string& sMessage) {
    if (sMessage == "SendDataThreadProc started...") threadStart.Wait();
  };
  m_pObserver->OnEvent([&](const cRecordingObserver::cEvent& event) {
    // Holds StopContent between its STOPPED and its stop request.
    if (event.type == eType::eState && event.nValue == cStreamer::eStreamerStreamState_STOPPED) stopWindow.Wait();
  });
  m_pStreamer->PlayContent(kId, true);
  std::jthread stopper([&] { m_pStreamer->StopContent(kId); });
  ASSERT_TRUE(WaitUntil([&] { return m_pObserver->Count(eType::eState) == 2; }));

  threadStart.Open();
  // The thread either ends on the state it saw or sends and sleeps on the clock.
  ASSERT_TRUE(WaitUntil([&] {
    return m_pObserver->Count(eType::eEnded) == 1 || m_pClock->get_Sleepers() == 1;
  }));
  stopWindow.Open();
  stopper.join();
  EXPECT_EQ(m_capture.Count(), 0u);
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 0u);
  EXPECT_EQ(m_pObserver->Count(eType::eEnded), 1u);
}

// Platform "sa" hands the merged module over three times; a stop during the first hand-over ends
// the module there, even for a back end that writes without platformSendPacket.
TEST_F(cStreamerStopRaceTest, NoSaHandOverStartsAfterAStopRequest) {
  m_pStreamer->set_Platform("sa");
  m_pStreamer->m_bDirectOutput = true;
  Cue({START, TICK, TICK}, false);
  cSegmentedProduction::WriteLiveData(m_dir.Path(), "live", 100, 2);
  std::atomic<int> nMergedHandOvers{0};
  m_pStreamer->m_onSend = [&](std::span<const uint8_t> aModule) {
    if (aModule.size() != cSegmentedProduction::kModuleSize + cSegmentedProduction::kLiveBlockSize) return;
    if (++nMergedHandOvers == 1) m_pStreamer->StopContent(kId);
  };
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();
  m_pStreamer->SendLiveData(kId, m_dir.Text() + "\\", "live");
  m_pClock->Advance(2000ms);
  ASSERT_TRUE(m_pObserver->WaitFor(eType::eEnded, 1));
  EXPECT_EQ(nMergedHandOvers.load(), 1);
  // Module 0 and the one hand-over that had begun; the stop ends the play without its event.
  EXPECT_EQ(m_capture.Count(), 2u);
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 1u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
