#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/channel/channelTestSupport.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using eK = cChannelCommand::eKind;
using eReason = Tool::cChannelError::eReason;

constexpr eModuleKind DATA = eModuleKind_DATA;
constexpr eModuleKind GENERATED_PAUSE = eModuleKind_GENERATED_PAUSE;
constexpr eModuleKind LIVE_PAUSE = eModuleKind_LIVE_PAUSE;
constexpr eModuleKind LIVE_RESUME = eModuleKind_LIVE_RESUME;
constexpr eTriggerType START = eTriggerType_START_PRODUCTION;
constexpr eTriggerType TICK = eTriggerType_TICK;
constexpr eTriggerType PAUSE = eTriggerType_PAUSE_PRODUCTION;
constexpr eTriggerType RESUME = eTriggerType_RESUME_PRODUCTION;

class cChannelCoreTest : public cChannelFixture {
protected:
  // Three segments of four modules: 0 start, 3 7 11 pause, 4 8 resume, ticks between.
  std::filesystem::path Segmented(const std::string& sName = "prod", int32_t nPlaytime = 1) {
    return Make(sName, nPlaytime, 3, 4);
  }
  // Plays the segmented production into its first break: the pause trigger of module 3 announced
  // and the play paused once it has gone out.
  void PlayIntoTheFirstBreak() {
    Call(cChannelCommand::Play(Segmented(), 1, false));
    ASSERT_TRUE(RunUntilModules(3));
    Call(cChannelCommand::Of(eK::ePrepare));
    ASSERT_TRUE(RunUntilModules(4));
    Call(cChannelCommand::Of(eK::ePause));
    ASSERT_TRUE(RunUntil([&] {
      const auto kept = m_listener.LastKept();
      return kept && kept->eState == ePlayState::ePaused && kept->nRestartModule == 3;
    })) << "the kept play does not say where the paused play goes on";
  }
  // The channel as a restarted service makes it again, and the play it kept put back. Returns the
  // count of modules on air before it: a first module due at once may go out before Restore returns.
  size_t Restart(const cChannelPlay& kept, const Tool::cRestartPoint& point) {
    m_pCore.reset();
    const size_t nBefore = m_listener.Modules().size();
    Start();
    m_pCore->Restore(kept, point);
    return nBefore;
  }
};

TEST_F(cChannelCoreTest, RefusesWhatTheStateOrTheRequestDoesNotAllowHavingChangedNothing) {
  Start();
  struct cCase {
    const char* sName;
    cChannelCommand command;
    eReason eWhy;
    std::string sPart;
  };
  const std::filesystem::path prod = Segmented();
  const cCase aIdle[] = {
      {"stop", cChannelCommand::Of(eK::eStop), eReason::eRefused, "No content playing!"},
      {"pause", cChannelCommand::Of(eK::ePause), eReason::eRefused, "No content playing!"},
      {"live resume", cChannelCommand::Of(eK::eLiveResume), eReason::eRefused, "No content playing!"},
      {"no directory", cChannelCommand::Play(m_dir.Path() / "gone", 1, false), eReason::eBadRequest,
       "directory not found"},
      {"no such playtime", cChannelCommand::Play(prod, 2, false), eReason::eBadRequest, "data file not found"},
  };
  for (const cCase& c : aIdle) {
    SCOPED_TRACE(c.sName);
    const auto [eWhy, sText] = Refusal(c.command);
    EXPECT_EQ(eWhy, c.eWhy);
    EXPECT_NE(sText.find(c.sPart), std::string::npos) << sText;
    EXPECT_FALSE(m_pCore->Status().nPlaytime);
  }

  Call(cChannelCommand::Play(prod, 1, false));
  ASSERT_TRUE(RunUntilModules(2));
  const cCase aPlaying[] = {
      {"a second play", cChannelCommand::Play(prod, 1, false), eReason::eRefused, "Stop it first."},
      {"a skip before the start", cChannelCommand::Skip(-6000), eReason::eBadRequest, "before the start of the play"},
      {"a live resume without a pause", cChannelCommand::Of(eK::eLiveResume), eReason::eRefused, "no live pause"},
      {"live data that would be dropped", cChannelCommand::LiveData(prod, "live"), eReason::eBadRequest,
       "no live-data file"},
  };
  for (const cCase& c : aPlaying) {
    SCOPED_TRACE(c.sName);
    const auto [eWhy, sText] = Refusal(c.command);
    EXPECT_EQ(eWhy, c.eWhy);
    EXPECT_NE(sText.find(c.sPart), std::string::npos) << sText;
  }
  // Still the play it was, going on: the skip back was not half carried out.
  ASSERT_TRUE(RunUntilModules(4));
  EXPECT_EQ(OnAir(), (std::vector<cOnAir>{{0, DATA, START}, {1, DATA, TICK}, {2, DATA, TICK}, {3, DATA, eTriggerType_FREEZE_CLOCK}}));
}

// The library keeps the first directory named for a playtime: a streamer per play does not.
TEST_F(cChannelCoreTest, EachPlayPlaysTheDirectoryItNames) {
  Start();
  Call(cChannelCommand::Play(Make("fwd", 1, 0, 3, "opentv", 11), 1, false));
  ASSERT_TRUE(RunUntilModules(1));
  Call(cChannelCommand::Of(eK::eStop));
  Call(cChannelCommand::Play(Make("rev", 1, 0, 5, "opentv", 22), 1, false));
  ASSERT_TRUE(RunUntilModules(6));
  EXPECT_EQ(m_pCore->Status().dir, m_dir.Path() / "rev");
  EXPECT_EQ(m_pCore->Status().nDataBytes, 5u * static_cast<uint64_t>(m_pCore->Status().nModuleSize))
      << "the five modules of rev, not the three of fwd";
}

// Put back paused, nothing new goes on air before the resume and nothing is skipped after it: the
// pause module that was on air goes again, the same bytes, and the next segment follows.
TEST_F(cChannelCoreTest, PausedPlayComesBackPausedAtTheSamePlace) {
  Start();
  PlayIntoTheFirstBreak();
  const cChannelPlay kept = *m_listener.LastKept();
  for (int nRestart = 0; nRestart < 2; ++nRestart) {
    Restart(kept, {3, std::nullopt, std::nullopt});
    Run(6000ms);
    EXPECT_EQ(m_pCore->Status().nState, cStreamer::eStreamerStreamState_PAUSED);
  }
  EXPECT_EQ(OnAir(), (std::vector<cOnAir>{{0, DATA, START}, {1, DATA, TICK}, {2, DATA, TICK}, {3, DATA, PAUSE},
                                          {3, GENERATED_PAUSE, PAUSE}, {3, GENERATED_PAUSE, PAUSE}}));
  Call(cChannelCommand::Of(eK::eResume));
  ASSERT_TRUE(RunUntilModules(8));
  const std::vector<cOnAir> aOnAir = OnAir();
  const std::vector<cOnAir> aAfter(aOnAir.begin() + 6, aOnAir.begin() + 8);
  EXPECT_EQ(aAfter, (std::vector<cOnAir>{{4, DATA, RESUME}, {5, DATA, TICK}}));
  EXPECT_EQ(m_listener.LastKept()->eState, ePlayState::ePlaying);
}

// A restart in or right after a break goes on from where the break stands: paused as soon as
// the pause is asked (the pause module sent again, none skipped), and after the resume at the
// resume module, sent as the resume with no second hold at the segment's end.
TEST_F(cChannelCoreTest, RestartAroundABreakNeitherSkipsNorHoldsAgain) {
  Start();
  PlayIntoTheFirstBreak();
  // Every word kept of the pause names its pause module, the first one too: a kill before the
  // send thread's word would otherwise go on after it.
  for (const cChannelPlay& kept : m_listener.Kept()) {
    if (kept.eState == ePlayState::ePaused) {
      EXPECT_EQ(kept.nRestartModule, 3);
    }
  }
  Call(cChannelCommand::Of(eK::eResume));
  ASSERT_TRUE(RunUntil([&] { return m_listener.LastKept()->eState == ePlayState::ePlaying; }));
  const cChannelPlay resumed = *m_listener.LastKept();
  EXPECT_EQ(resumed.nRestartModule, 4) << "the resume's module is not kept";

  struct cCase {
    const char* sName;
    int64_t nRestartModule;
    cOnAir first;
  };
  // Control: a play kept playing with no resume given holds at the segment's end, as it must.
  for (const cCase& c : {cCase{"resumed", 4, {4, DATA, RESUME}}, cCase{"no resume given", 0, {3, eModuleKind_FREEZE_CLOCK, eTriggerType_FREEZE_CLOCK}}}) {
    SCOPED_TRACE(c.sName);
    cChannelPlay kept = resumed;
    kept.nRestartModule = c.nRestartModule;
    const size_t nBefore = Restart(kept, {3, std::nullopt, std::nullopt});
    ASSERT_TRUE(RunUntilModules(nBefore + 1));
    EXPECT_EQ(onAirOf(m_listener.Modules())[nBefore], c.first);
  }
}

// A live pause comes back as itself: held before the first module, in status, and its resume
// sends the module after the pause as a hiding pause's resume does.
class cLivePauseRestartTest : public cChannelCoreTest, public testing::WithParamInterface<bool> {};

TEST_P(cLivePauseRestartTest, LivePausedPlayComesBackInItsLivePause) {
  const bool bHide = GetParam();
  Start();
  Call(cChannelCommand::Play(Make("prod", 1, 0, 8), 1, false));
  ASSERT_TRUE(RunUntilModules(3));
  Call(cChannelCommand::LivePause(bHide, std::nullopt));
  if (bHide) {
    ASSERT_TRUE(RunUntil([&] { return m_listener.HeldCount() == 1; }));
  }
  ASSERT_EQ(m_listener.LastKept()->eState, ePlayState::eLivePaused);
  const cChannelPlay kept = *m_listener.LastKept();
  EXPECT_EQ(kept.nRestartModule, 3);
  EXPECT_EQ(kept.bLiveHide, bHide);
  const size_t nBefore = m_listener.Modules().size();

  Restart(kept, {2, std::nullopt, std::nullopt});
  Run(6000ms);
  EXPECT_EQ(m_listener.Modules().size(), nBefore) << "nothing goes on air while the pause holds";
  EXPECT_TRUE(m_pCore->Status().bLivePaused);
  Call(cChannelCommand::Of(eK::eLiveResume));
  ASSERT_TRUE(RunUntilModules(nBefore + 2));
  const std::vector<cOnAir> aOnAir = OnAir();
  const cOnAir resumed = bHide ? cOnAir{3, LIVE_RESUME, RESUME} : cOnAir{3, DATA, TICK};
  EXPECT_EQ(aOnAir[nBefore], resumed);
  EXPECT_EQ(aOnAir[nBefore + 1].nModule, 4);
  // A hiding pause's resume module goes from the helper thread; the lane clears the state after.
  EXPECT_TRUE(RunUntil([&] { return !m_pCore->Status().bLivePaused; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, cLivePauseRestartTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Hiding" : "NotHiding"; });

// A live pause that ends by itself still ends after a restart, at the same instant: one with its
// own time, and a cue break whose end the cues of the process that paused had planned.
struct cEndingPause {
  const char* sName;
  bool bHide;
  bool bCueBreak;
  friend void PrintTo(const cEndingPause& c, std::ostream* pOut) { *pOut << c.sName; }
};
class cEndingLivePauseRestartTest : public cChannelCoreTest, public testing::WithParamInterface<cEndingPause> {};

TEST_P(cEndingLivePauseRestartTest, EndsAtItsOwnInstantAfterARestart) {
  const cEndingPause c = GetParam();
  Start();
  Call(cChannelCommand::Play(Make("prod", 1, 0, 12), 1, false));
  ASSERT_TRUE(RunUntilModules(3));
  cChannelPlay kept;
  if (c.bCueBreak) {
    // What a cue break keeps, as the channel keeps it: put back as a restart finds it.
    kept = *m_listener.LastKept();
    kept.eState = ePlayState::eLivePaused;
    kept.nRestartModule = 3;
    kept.bLiveHide = true;
    kept.bLiveByCues = true;
    kept.dtLiveUntil = m_pClock->Now() + 9000ms;
  } else {
    Call(cChannelCommand::LivePause(c.bHide, 9000));
    if (c.bHide) {
      ASSERT_TRUE(RunUntil([&] { return m_listener.HeldCount() == 1; }));
    }
    kept = *m_listener.LastKept();
    ASSERT_EQ(kept.eState, ePlayState::eLivePaused);
    ASSERT_TRUE(kept.dtLiveUntil) << "the pause's own end is not kept";
    EXPECT_FALSE(kept.bLiveByCues);
  }
  const tUtcTime dtEnd = *kept.dtLiveUntil;
  const size_t nBefore = m_listener.Modules().size();
  Restart(kept, {2, std::nullopt, std::nullopt});
  // Up to a second before its end, however much of it the hold took on a slow machine.
  const auto untilBeforeEnd = std::chrono::duration_cast<std::chrono::milliseconds>(dtEnd - m_pClock->Now()) - 1000ms;
  if (untilBeforeEnd > 0ms) Run(untilBeforeEnd);
  EXPECT_EQ(m_listener.Modules().size(), nBefore) << "the restarted pause ended before its time";
  ASSERT_TRUE(RunUntil([&] { return m_listener.Modules().size() >= nBefore + 2; })) << "the pause never ended";
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  EXPECT_GE(aModules[nBefore].dtSent, dtEnd);
  EXPECT_LE(aModules[nBefore].dtSent, dtEnd + 2000ms);
  EXPECT_EQ(aModules[nBefore].nDataModule, 3);
  EXPECT_TRUE(RunUntil([&] { return !m_pCore->Status().bLivePaused; }));
  EXPECT_EQ(m_listener.LastKept()->eState, ePlayState::ePlaying);
  EXPECT_FALSE(m_listener.LastKept()->dtLiveUntil);
}

INSTANTIATE_TEST_SUITE_P(Pauses, cEndingLivePauseRestartTest,
                         testing::Values(cEndingPause{"TimedHiding", true, false}, cEndingPause{"Timed", false, false},
                                         cEndingPause{"CueBreak", true, true}),
                         [](const testing::TestParamInfo<cEndingPause>& info) { return std::string(info.param.sName); });

// Where a play goes on comes from module positions alone: the module after the last one on its
// record, at the first slot still ahead on its grid; a clock stepped since (a correction of the
// system clock) neither replays nor skips a module, and one stepped back does not hold the
// channel off air until its old grid comes round again.
struct cClockStep {
  const char* sName;
  std::chrono::milliseconds lastDueFromNow;  // where the record's last slot lies from the clock now
  std::chrono::milliseconds firstDueFromNow;  // where the first module's slot is then
  friend void PrintTo(const cClockStep& c, std::ostream* pOut) { *pOut << c.sName; }
};
class cRestartPointTest : public cChannelCoreTest, public testing::WithParamInterface<cClockStep> {};

TEST_P(cRestartPointTest, GoesOnAtTheNextModuleAtTheFirstSlotAhead) {
  const cClockStep c = GetParam();
  Start();
  const std::filesystem::path prod = Make("grid", 1, 0, 10);
  const tUtcTime dtNow = m_pClock->Now();
  cChannelPlay kept{"test", prod.string(), 1, ePlayState::ePlaying, false, {}, 7, 0, false};
  m_pCore->Restore(kept, {4, dtNow + c.lastDueFromNow, std::nullopt});
  ASSERT_TRUE(RunUntilModules(2, 100ms));
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  EXPECT_EQ(aModules[0].nDataModule, 5);
  EXPECT_EQ(aModules[1].nDataModule, 6);
  EXPECT_EQ(aModules[0].dtDue, dtNow + c.firstDueFromNow);
  EXPECT_EQ(aModules[1].dtDue, dtNow + c.firstDueFromNow + 2000ms);
  EXPECT_EQ(m_listener.Positions()[0].nPlaySeq, 7) << "its rows belong to the play put back";
}

// Slots of the record at -5.3, -3.3, -1.3, +0.7 s: the first ahead. A minute ahead on the clock
// (it went forward): the play runs behind, nothing skipped. A minute behind: at once.
INSTANTIATE_TEST_SUITE_P(Clocks, cRestartPointTest,
                         testing::Values(cClockStep{"AsRecorded", -5300ms, 700ms},
                                         cClockStep{"SteppedForward", -65300ms, 700ms},
                                         cClockStep{"SteppedBack", 60000ms, 0ms}),
                         [](const testing::TestParamInfo<cClockStep>& info) { return std::string(info.param.sName); });

TEST_F(cChannelCoreTest, KeptPlayFollowsEveryCall) {
  Start();
  PlayIntoTheFirstBreak();
  struct cStep {
    const char* sName;
    cChannelCommand command;
    ePlayState eKept;
  };
  const cStep aSteps[] = {
      {"resume", cChannelCommand::Of(eK::eResume), ePlayState::ePlaying},
      {"live pause", cChannelCommand::LivePause(false, std::nullopt), ePlayState::eLivePaused},
      {"live resume", cChannelCommand::Of(eK::eLiveResume), ePlayState::ePlaying},
      {"stop", cChannelCommand::Of(eK::eStop), ePlayState::eStopped},
  };
  const int64_t nSeq = m_listener.LastKept()->nPlaySeq;
  for (const cStep& step : aSteps) {
    SCOPED_TRACE(step.sName);
    Call(step.command);
    EXPECT_EQ(m_listener.LastKept()->eState, step.eKept);
    EXPECT_EQ(m_listener.LastKept()->nPlaySeq, nSeq);
    Run(1000ms);
  }
  Call(cChannelCommand::Play(Segmented("next"), 1, false));
  EXPECT_EQ(m_listener.LastKept()->nPlaySeq, nSeq + 1) << "a new play is numbered anew";
}

// A break length changed while a play is on air (a reload) is the length of its next break.
TEST_F(cChannelCoreTest, ANewBreakLengthTakesEffectAtTheNextBreak) {
  cChannelSettings settings = Settings();
  settings.breakLength = 3000ms;
  Start(settings);
  Call(cChannelCommand::Play(Segmented(), 1, false));
  ASSERT_TRUE(RunUntilModules(1));
  m_pCore->SetBreakLength(9000ms);
  ASSERT_TRUE(RunUntilModules(6, 250ms));
  EXPECT_EQ(OnAir()[4], (cOnAir{4, DATA, RESUME}));
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  EXPECT_GE(aModules[4].dtSent - aModules[3].dtDue, 9000ms);
  EXPECT_LE(aModules[4].dtSent - aModules[3].dtDue, 11000ms + 250ms);
}

// A resume that comes before the send thread has come to its pause has the last word: the play is
// kept as playing, so that a restart does not put it back paused.
TEST_F(cChannelCoreTest, APauseResumedAtOnceIsKeptAsPlaying) {
  Start();
  Call(cChannelCommand::Play(Make("plain", 1, 0, 10), 1, false));
  ASSERT_TRUE(RunUntilModules(2));
  Call(cChannelCommand::Of(eK::ePause));
  Call(cChannelCommand::Of(eK::eResume));
  // The send thread comes to the pause at its next slot, after the resume, and goes on.
  ASSERT_TRUE(RunUntilModules(4));
  EXPECT_EQ(m_listener.LastKept()->eState, ePlayState::ePlaying);
}

TEST_F(cChannelCoreTest, BreakAutomationPausesAtThePauseTriggerAndResumesAfterItsLength) {
  cChannelSettings settings = Settings();
  settings.breakLength = 3000ms;
  Start(settings);
  Call(cChannelCommand::Play(Segmented(), 1, false));
  ASSERT_TRUE(RunUntilModules(6, 250ms));
  EXPECT_EQ(OnAir(), (std::vector<cOnAir>{{0, DATA, START}, {1, DATA, TICK}, {2, DATA, TICK}, {3, DATA, PAUSE},
                                          {4, DATA, RESUME}, {5, DATA, TICK}}));
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  // The break lies between the pause module's slot and the resume: its length and the rest of
  // the slot the pause came in.
  EXPECT_GE(aModules[4].dtSent - aModules[3].dtDue, 3000ms);
  EXPECT_LE(aModules[4].dtSent - aModules[3].dtDue, 5000ms + 250ms);

  // An operator's own pause is not the automation's to end.
  Call(cChannelCommand::Of(eK::ePause));
  Run(8000ms);
  EXPECT_EQ(m_pCore->Status().nState, cStreamer::eStreamerStreamState_PAUSED);
}

TEST_F(cChannelCoreTest, APlayThatEndsIsStoppedByTheChannel) {
  Start();
  Call(cChannelCommand::Play(Make("short", 1, 0, 2), 1, false));
  ASSERT_TRUE(RunUntilModules(2));
  Run(2000ms);
  ASSERT_TRUE(m_listener.WaitForEnd());
  ASSERT_TRUE(m_listener.WaitFor([&] { return !m_pCore->Status().nPlaytime; }));
  EXPECT_EQ(m_listener.LastKept()->eState, ePlayState::eStopped);
  Call(cChannelCommand::Play(Make("again", 2, 0, 1), 2, false));
}

// A call that cannot get its turn among the channel's calls within the limit is refused as busy,
// and never carried out later; the one in the way goes on.
TEST_F(cChannelCoreTest, ACallThatCannotGetItsTurnIsBusy) {
  cChannelSettings settings = Settings();
  settings.turnLimit = 200ms;
  Start(settings);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> nSkips{0};
  m_listener.set_OnCommand([&](const cChannelCommand& command) {
    if (command.eCommand == eK::ePlay) {
      entered.set_value();
      released.wait();
    }
    if (command.eCommand == eK::eSkip) ++nSkips;
  });
  const std::filesystem::path prod = Segmented();
  std::jthread first([&] { Call(cChannelCommand::Play(prod, 1, false)); });
  entered.get_future().wait();
  const auto [eWhy, sText] = Refusal(cChannelCommand::Skip(2000));
  EXPECT_EQ(eWhy, eReason::eBusy);
  EXPECT_NE(sText.find("200 ms"), std::string::npos) << sText;
  release.set_value();
  first.join();
  Call(cChannelCommand::Of(eK::eStop));
  EXPECT_EQ(nSkips.load(), 0);
}

// Live data goes on air only where the back end and platform carry it; elsewhere it is refused,
// saying why, instead of dropped without a word.
struct cLiveDataCase {
  const char* sName;
  const char* sBackend;
  std::optional<std::string> sPlatform;
  bool bCarried;
};

class cLiveDataTest : public cChannelCoreTest, public testing::WithParamInterface<cLiveDataCase> {};

TEST_P(cLiveDataTest, IsRefusedWhereItWouldBeDropped) {
  const cLiveDataCase& c = GetParam();
  cChannelSettings settings = Settings(c.sBackend);
  settings.sPlatform = c.sPlatform;
  Start(settings);
  const std::filesystem::path prod = Make("prod", 1, 0, 20, c.sBackend);
  Call(cChannelCommand::Play(prod, 1, false));
  const std::string sSuffix(Tool::transportSuffix(*Tool::parseBackend(c.sBackend)));
  // A base name as long as a site may give one.
  const std::string sBase(200, 'b');
  writeText(prod / (sBase + ".modules" + sSuffix), std::string(4096, 'x'));
  if (!c.bCarried) {
    const auto [eWhy, sText] = Refusal(cChannelCommand::LiveData(prod, sBase));
    EXPECT_EQ(eWhy, eReason::eRefused);
    EXPECT_NE(sText.find("would be dropped"), std::string::npos) << sText;
    return;
  }
  Call(cChannelCommand::LiveData(prod, sBase));
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<cModuleOnAir> aModules = m_listener.Modules();
    return std::any_of(aModules.begin(), aModules.end(), [](const cModuleOnAir& module) { return module.bLiveData; });
  }));
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, cLiveDataTest,
    testing::Values(cLiveDataCase{"OpenTvWithoutAPlatform", "opentv", std::nullopt, true},
                    cLiveDataCase{"MpegWithoutAPlatform", "mpeg", std::nullopt, false},
                    cLiveDataCase{"VbiOnAnUnknownPlatform", "vbi", "teletext", false},
                    cLiveDataCase{"VbiOnMotorolaInAnyCase", "vbi", "Motorola", true}),
    [](const testing::TestParamInfo<cLiveDataCase>& info) { return std::string(info.param.sName); });

// Live data is checked when it is asked for, files of another back end and a file with no whole
// block refused up front; and none queued outlives its play.
TEST_F(cChannelCoreTest, LiveDataIsCheckedAtOnceAndEndsWithItsPlay) {
  Start(Settings("opentv"));
  const std::filesystem::path prod = Make("prod", 1, 0, 20, "opentv");
  Call(cChannelCommand::Play(prod, 1, false));
  ASSERT_TRUE(RunUntilModules(1));
  writeText(prod / "other.modules.mpeg", std::string(4096, 'x'));
  writeText(prod / "short.modules.trigmodwrap", "x");
  const std::pair<const char*, const char*> aRefused[] = {
      {"other", "no live-data file"}, {"short", "holds no whole block"}, {"gone", "no live-data file"}};
  for (const auto& [sBase, sWhy] : aRefused) {
    SCOPED_TRACE(sBase);
    const auto [eWhy, sText] = Refusal(cChannelCommand::LiveData(prod, sBase));
    EXPECT_EQ(eWhy, eReason::eBadRequest);
    EXPECT_NE(sText.find(sWhy), std::string::npos) << sText;
  }
  writeText(prod / "live.modules.trigmodwrap", std::string(4096, 'x'));
  Call(cChannelCommand::LiveData(prod, "live"));
  Call(cChannelCommand::Of(eK::eStop));
  const size_t nBefore = m_listener.Modules().size();
  Call(cChannelCommand::Play(prod, 1, false));
  ASSERT_TRUE(RunUntilModules(nBefore + 6));
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  EXPECT_TRUE(std::none_of(aModules.begin() + static_cast<std::ptrdiff_t>(nBefore), aModules.end(),
                           [](const cModuleOnAir& module) { return module.bLiveData; }))
      << "live data queued in the play before went on air in the next";
  EXPECT_EQ(m_pCore->Status().sFailure, "");
}

// A module's lateness is its first packet against its slot: an MPEG-2 module's bursts spread its
// packets over its slot, and the last of them is no measure of how late it began.
TEST_F(cChannelCoreTest, AModulesFirstPacketIsToldWithItForItsLateness) {
  Start(Settings("mpeg"));
  Call(cChannelCommand::Play(Make("prod", 1, 0, 8, "mpeg"), 1, false));
  ASSERT_TRUE(RunUntilModules(4));
  const std::vector<cModuleOnAir> aModules = m_listener.Modules();
  const std::vector<Tool::cStreamPosition> aPositions = m_listener.Positions();
  for (size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(aPositions[n].dtFirstPacket);
    EXPECT_EQ(*aPositions[n].dtFirstPacket, aModules[n].dtDue);
    EXPECT_GT(aModules[n].dtSent, *aPositions[n].dtFirstPacket) << "the module's bursts take no time";
  }
}

// Playtime IDs at both ends of their range play like any other.
TEST_F(cChannelCoreTest, PlaytimesAtTheEndsOfTheirRangePlay) {
  Start();
  for (const int32_t nPlaytime : {0, 2147483647}) {
    SCOPED_TRACE(nPlaytime);
    const size_t nBefore = m_listener.Modules().size();
    Call(cChannelCommand::Play(Make("p" + std::to_string(nPlaytime), nPlaytime, 0, 3), nPlaytime, false));
    ASSERT_TRUE(RunUntilModules(nBefore + 2));
    EXPECT_EQ(m_listener.Modules().back().nPlaytimeId, nPlaytime);
    Call(cChannelCommand::Of(eK::eStop));
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
