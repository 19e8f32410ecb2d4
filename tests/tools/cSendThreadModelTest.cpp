// The host program's picture of the send loop, fed as the play would feed it.
#include <gtest/gtest.h>

#include "tools/streamer/sendThreadModel.h"

namespace Brenlow::Streamer::Tool {
namespace {

using eKind = cSendThreadModel::eSendKind;

constexpr eTriggerType S = eTriggerType_START_PRODUCTION, T = eTriggerType_TICK, P = eTriggerType_PAUSE_PRODUCTION,
                       R = eTriggerType_RESUME_PRODUCTION;

// Feeds one module's two packets and, after a regular send, the cycle end the send loop logs;
// checks which module the model says it was.
void expectNextOf(cSendThreadModel& model, eKind eExpected, int64_t nIndex, bool bCycleEnd = true) {
  EXPECT_FALSE(model.onSendThreadPacket().has_value());
  const auto module = model.onSendThreadPacket();
  ASSERT_TRUE(module.has_value());
  if (bCycleEnd) model.onCycleEnd();
  EXPECT_EQ(module->eKind, eExpected);
  EXPECT_EQ(module->nDataIndex, nIndex);
}

// Two segments of four modules, each module two packets on air.
class cSendThreadModelTest : public testing::Test {
protected:
  cSendThreadModel model{{S, T, T, P, R, T, T, P}, true, {2, 1}};

  void expectNext(eKind eExpected, int64_t nIndex, bool bCycleEnd = true) {
    expectNextOf(model, eExpected, nIndex, bCycleEnd);
  }
};

TEST_F(cSendThreadModelTest, AnnouncedBreakGoesOnAtTheResumeModule) {
  for (int64_t n = 0; n < 3; ++n) expectNext(eKind::eRegular, n);
  model.onPrepareToPause();
  expectNext(eKind::eRegular, 3);
  model.onPauseContent();
  EXPECT_TRUE(model.isPaused());
  model.onWaitingForResume();
  EXPECT_TRUE(model.isWaitingForResume());
  model.onResumeContent();
  EXPECT_FALSE(model.isWaitingForResume());
  for (int64_t n = 4; n < 8; ++n) expectNext(eKind::eRegular, n);
}

TEST_F(cSendThreadModelTest, UnannouncedSegmentEndRepeatsUntilPausedThenGeneratesAPause) {
  for (int64_t n = 0; n < 4; ++n) expectNext(eKind::eRegular, n);  // module 3 goes out as a freeze clock
  expectNext(eKind::eFreezeRepeat, 3);
  expectNext(eKind::eFreezeRepeat, 3);
  EXPECT_TRUE(model.isFreezing());
  model.onPauseContent();
  expectNext(eKind::eGeneratedPause, 4, false);  // the resume module, rewritten as a pause
  model.onWaitingForResume();
  model.onResumeContent();
  expectNext(eKind::eRegular, 4);
  EXPECT_FALSE(model.isFreezing());
}

TEST_F(cSendThreadModelTest, PauseMidSegmentDropsTheRestOfTheSegment) {
  expectNext(eKind::eRegular, 0);
  model.onPauseContent();
  expectNext(eKind::eGeneratedPause, 1, false);
  model.onWaitingForResume();
  EXPECT_EQ(model.get_NextIndex(), 4);
  // A resume signalled before the wait releases it at once.
  cSendThreadModel early{{S, T, T, P, R, T, T, P}, true, {2, 1}};
  early.onPauseContent();
  early.onResumeContent();
  early.onWaitingForResume();
  EXPECT_FALSE(early.isWaitingForResume());
}

TEST_F(cSendThreadModelTest, PauseAskedWhileTheResumedCycleRunsTakesTheNextCycle) {
  expectNext(eKind::eRegular, 0);
  model.onPauseContent();
  expectNext(eKind::eGeneratedPause, 1, false);
  model.onWaitingForResume();
  model.onResumeContent();
  model.onPauseContent();  // during the sleep after the resume
  expectNext(eKind::eRegular, 4);
  expectNext(eKind::eGeneratedPause, 5, false);
}

TEST(cSendThreadModelSkipTest, SkipsMoveWholeModulesAtTheCycleEnd) {
  cSendThreadModel model{{S, T, T, T, T, T, T, T}, false, {2, 1}};
  expectNextOf(model, eKind::eRegular, 0, false);
  model.onSkip(4500);  // three modules: two whole, and the rest
  model.onCycleEnd();
  expectNextOf(model, eKind::eRegular, 4);
  model.onSkip(-1500);  // no whole module back; only the schedule moves
  expectNextOf(model, eKind::eRegular, 5);
  model.onSkip(-4000);
  expectNextOf(model, eKind::eRegular, 6);
  expectNextOf(model, eKind::eRegular, 5);
}

TEST_F(cSendThreadModelTest, LiveResumeSendsTheNextModuleAndLivePauseTheLastAgain) {
  expectNext(eKind::eRegular, 0);
  model.set_HelperSend(cSendThreadModel::eHelperSend::eLivePause);
  EXPECT_FALSE(model.onHelperPacket().has_value());
  EXPECT_EQ(model.onHelperPacket()->nDataIndex, 0);
  model.set_HelperSend(cSendThreadModel::eHelperSend::eLiveResume);
  model.onHelperPacket();
  const auto resumed = model.onHelperPacket();
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->eKind, eKind::eLiveResume);
  EXPECT_EQ(resumed->nDataIndex, 1);
  expectNext(eKind::eRegular, 2);
}

TEST(cSendThreadModelLiveTest, LiveBlocksChangeThePacketsOfTheCyclesThatCarryThem) {
  cSendThreadModel model{{S, T, T, T, T}, false, {4, 1}};
  model.onLiveData(2);  // two whole blocks, then the short read that ends the item
  const auto packetsOfNextModule = [&] {
    int nPackets = 1;
    while (!model.onSendThreadPacket()) ++nPackets;
    model.onCycleEnd();
    return nPackets;
  };
  EXPECT_EQ(packetsOfNextModule(), 1);
  EXPECT_EQ(packetsOfNextModule(), 1);
  EXPECT_EQ(packetsOfNextModule(), 4);
  EXPECT_EQ(model.get_NextIndex(), 3);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
