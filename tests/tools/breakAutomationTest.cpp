// The break automation of `play --breaks`, fed events as a send thread raises them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/streamer/channel/cBreakAutomation.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

using namespace std::chrono_literals;
using eState = cStreamer::eStreamerStreamState;

// The automation's calls, in order: "prepare", "pause", "resume", "after N" (a resume scheduled).
class cRecordingControl final : public IBreakControl {
public:
  // Calls are only written down, never carried out, so a test has to raise the later events
  // itself, such as OnResumeDue after a scheduled resume.
  void PrepareToPause() override { asCalls.push_back("prepare"); }
  void PauseContent() override { asCalls.push_back("pause"); }
  void ResumeContent() override { asCalls.push_back("resume"); }
  // The delay becomes part of the text, so 5000ms is stored as "after 5000" and a wrong delay
  // fails the comparison just as a wrong order does.
  void ScheduleResume(std::chrono::milliseconds after) override { asCalls.push_back("after " + std::to_string(after.count())); }
  std::vector<std::string> asCalls;
};

// Kind, data module and trigger are what the cases vary; the other values are the same for every
// event.
cModuleOnAir onAir(eModuleKind eKind, int64_t nDataModule, eTriggerType eTrigger) {
  return {1, eKind, nDataModule, eTrigger, false, {}, {}};
}

// Two segments of three modules: START TICK PAUSE | RESUME TICK TICK.
const std::vector<eTriggerType> kaTriggers{eTriggerType_START_PRODUCTION, eTriggerType_TICK,
                                           eTriggerType_PAUSE_PRODUCTION, eTriggerType_RESUME_PRODUCTION,
                                           eTriggerType_TICK, eTriggerType_TICK};

// One row: the events to feed, in order, and the complete list of calls they must cause, so an
// extra call fails it too.
struct cCase {
  const char* sName;
  std::vector<cModuleOnAir> aModules;
  std::vector<std::string> asCalls;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const cCase& testCase, std::ostream* pOut) { *pOut << testCase.sName; }

// In the first row the pause trigger is at index 2 of kaTriggers: module 1 should bring "prepare",
// module 2 "pause" and "after 5000", while modules 0 and 3 add nothing.
const cCase kCases[] = {
    {"AnnouncesAfterTheModuleBeforeThePauseAndPausesAfterIt",
     {onAir(eModuleKind_DATA, 0, eTriggerType_START_PRODUCTION), onAir(eModuleKind_DATA, 1, eTriggerType_TICK),
      onAir(eModuleKind_DATA, 2, eTriggerType_PAUSE_PRODUCTION), onAir(eModuleKind_DATA, 3, eTriggerType_RESUME_PRODUCTION)},
     {"prepare", "pause", "after 5000"}},
    // Announced too late, the pause trigger went out as a freeze-clock trigger: still a break.
    {"PausesAtAPauseTriggerTurnedFreezeClock",
     {onAir(eModuleKind_DATA, 2, eTriggerType_FREEZE_CLOCK)}, {"pause", "after 5000"}},
    {"PausesAtTheFirstFreezeClockRepeat",
     {onAir(eModuleKind_FREEZE_CLOCK, 4, eTriggerType_FREEZE_CLOCK)}, {"pause", "after 5000"}},
    {"LeavesGeneratedAndLiveModulesAlone",
     {onAir(eModuleKind_GENERATED_PAUSE, 1, eTriggerType_PAUSE_PRODUCTION), onAir(eModuleKind_LIVE_PAUSE, 2, eTriggerType_PAUSE_PRODUCTION),
      onAir(eModuleKind_LIVE_DATA, -1, eTriggerType_TICK)},
     {}},
    // The live resume sends the module before the pause module: the break is announced after it.
    {"AnnouncesAfterALiveResumeModule", {onAir(eModuleKind_LIVE_RESUME, 1, eTriggerType_RESUME_PRODUCTION)}, {"prepare"}},
};

class cBreakAutomationTest : public testing::TestWithParam<cCase> {};

TEST_P(cBreakAutomationTest, CallsAsTheModulesGoOut) {
  cRecordingControl control;
  cBreakAutomation automation(control, kaTriggers, 5000ms);
  // The rows start from running, because in a paused state a pause trigger is expected to cause no
  // call, as the operator test below checks.
  automation.OnStateChanged(eState::eStreamerStreamState_RUNNING);
  for (const cModuleOnAir& module : GetParam().aModules) automation.OnModuleOnAir(module);
  EXPECT_EQ(control.asCalls, GetParam().asCalls);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, cBreakAutomationTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<cCase>& info) { return std::string(info.param.sName); });

TEST(cBreakAutomationOperatorTest, TheOperatorsOwnPauseAndResumeComeFirst) {
  cRecordingControl control;
  cBreakAutomation automation(control, kaTriggers, 0ms);
  automation.OnStateChanged(eState::eStreamerStreamState_PAUSED);  // the operator paused
  automation.OnModuleOnAir(onAir(eModuleKind_DATA, 2, eTriggerType_PAUSE_PRODUCTION));
  EXPECT_EQ(control.asCalls, std::vector<std::string>{});
  // The two due resumes lie on either side of the change to running, and together they may add
  // just one "resume".
  automation.OnResumeDue();
  automation.OnStateChanged(eState::eStreamerStreamState_RUNNING);  // the operator resumed
  automation.OnResumeDue();
  EXPECT_EQ(control.asCalls, std::vector<std::string>{"resume"});
}

TEST(cBreakAutomationOperatorTest, APauseTriggerFirstIsAnnouncedBeforeThePlayAndAPausedStartResumes) {
  cRecordingControl control;
  cBreakAutomation automation(control, {eTriggerType_PAUSE_PRODUCTION, eTriggerType_RESUME_PRODUCTION}, 2000ms);
  // No module goes out before a pause at index 0, so the start of the play has to bring "prepare";
  // the paused start brings "after 2000".
  automation.OnPlayStarting(true);
  automation.OnResumeDue();
  // The parentheses keep the macro from splitting the list at its commas; the one-element list
  // above needs none.
  EXPECT_EQ(control.asCalls, (std::vector<std::string>{"prepare", "after 2000", "resume"}));
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
