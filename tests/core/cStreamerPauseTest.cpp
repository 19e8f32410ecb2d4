/*
 * Exercises the content pause: PrepareToPause announces it, PauseContent requests it and
 * ResumeContent ends it, while a send thread works on a clock the test moves. The thread acts on a
 * pause only when it wakes from its sleep, so tests place the calls inside a sleep and then
 * advance the clock. In a segmented file the thread looks for the next RESUME module and continues
 * from there; without segments it serves out the rest of the interrupted sleep. Pause state lives
 * in the streamer and outlasts a single play. Results are read from the captured modules, their
 * send times and the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/eTriggerType.h"
#include "tests/support/cPlayFixture.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using cSent = cSegmentedProduction::cSent;

constexpr int START = eTriggerType_START_PRODUCTION;
constexpr int PAUSE = eTriggerType_PAUSE_PRODUCTION;
constexpr int RESUME = eTriggerType_RESUME_PRODUCTION;
constexpr int FREEZE = eTriggerType_FREEZE_CLOCK;
constexpr int TICK = eTriggerType_TICK;

// Logged when the thread starts to wait for a resume, so tests use it as the sign that the pause
// has taken effect.
constexpr const char* kWaitingForResume = "we're in pause mode - wait for resume";
constexpr const char* kShortSegment = "WARNING: We do not officially support segments less than 10 seconds long.";

// Three segments of five modules: 0 start, 1-3 ticks, 4 pause | 5 resume, 6-8, 9 pause | 10 ...
class cStreamerPauseTest : public cPlayFixture {
protected:
  void PlaySegmented() {
    Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
    m_pStreamer->PlayContent(kId, false);
  }
  // Sends modules 0 to n while nothing else happens; the thread then sleeps after module n.
  void PlayThrough(int n) {
    // Each step moves the clock one quantum, so PlayThrough(3) ends at 6000 ms with modules 0 to 3
    // sent.
    for (int i = 0; i < n; ++i) Quantum();
    WaitForSleepingSender();
  }
};

// Module 4 leaves at 8000 ms and the host pauses at 9500 ms. The thread wakes at 10000 ms with 500
// ms still to serve, so a resume at 10000 ms sends module 5 at 10500 ms.
TEST_F(cStreamerPauseTest, AnnouncedPauseOnTimeSendsTheContentPauseAndResumesWithTheNextSegment) {
  PlaySegmented();
  PlayThrough(3);
  // Must come before module 4 is due; without the announcement that module would be turned into
  // FREEZE.
  m_pStreamer->PrepareToPause(kId);
  Quantum();
  WaitForSleepingSender();
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, PAUSE}}));
  EXPECT_TRUE(m_pLogger->Contains(3, "setting pause variable now after checking for usingsegments"));

  // The pause comes 1500 ms into the 2000 ms sleep after the pause module.
  m_pClock->Advance(1500ms);
  m_pStreamer->PauseContent(kId);
  EXPECT_TRUE(m_pStreamer->IsPaused());
  m_pClock->Advance(500ms);
  WaitForLog(kWaitingForResume);
  EXPECT_TRUE(m_pLogger->Contains(0, "    nTimeToSleep = 500"));
  EXPECT_TRUE(m_pLogger->Contains(
      3, "read pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION for the first time"));
  // The file's own PAUSE module has already gone out, so the thread must not generate another when
  // the host's pause arrives.
  EXPECT_FALSE(AnyStartsWith(0, "Sending generated PAUSE trigger"));
  EXPECT_FALSE(AnyStartsWith(0, "    Updated nTimeToSleep"));
  EXPECT_FALSE(m_pStreamer->pauseState().get_ExpectingPause());
  EXPECT_EQ(m_capture.Count(), 5u);

  // The rest of the interrupted sleep, then the resume module first, unchanged.
  m_pStreamer->ResumeContent(kId);
  WaitForSleepingSender();
  // Still five: the resume releases the thread into the remaining 500 ms and does not send at
  // once.
  EXPECT_EQ(m_capture.Count(), 5u);
  m_pClock->Advance(500ms);
  WaitForModules(6);
  Quantum();
  WaitForModules(7);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, PAUSE}, {5, RESUME},
                                        {6, TICK}}));
  EXPECT_EQ(SentAtMs(5), 10500);
  EXPECT_EQ(SentAtMs(6), 12500);
  EXPECT_TRUE(m_pLogger->Contains(3, "resetting pause variable"));
  EXPECT_FALSE(m_pStreamer->IsPaused());
}

// With no pause announced, module 4 goes out as FREEZE at 8000 ms and is repeated each quantum
// while the thread waits for the host. The RESUME module has been read but is kept back.
TEST_F(cStreamerPauseTest, SegmentEndWithoutPauseFreezesTheClockUntilTheHostPauses) {
  PlaySegmented();
  PlayThrough(4);
  EXPECT_TRUE(m_pLogger->Contains(0, "Converting trigger to FREEZE_CLOCK; File Position = 1880"));
  PlayThrough(3);
  EXPECT_EQ(m_pStreamer->pauseState().get_State(), cStreamer::eStreamerStreamState_WAITINGFORPAUSE);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, FREEZE}, {4, FREEZE},
                                        {4, FREEZE}, {4, FREEZE}}));
  // Index 5 is the first repeat: 10000 ms, then 12000 and 14000 ms for indexes 6 and 7.
  for (int i : {5, 6, 7}) EXPECT_EQ(SentAtMs(static_cast<size_t>(i)), 10000 + (i - 5) * 2000);
  for (const char* sTime : {"00:00:10", "00:00:12", "00:00:14"})
    EXPECT_TRUE(m_pLogger->Contains(0, std::string("Sending generated FREEZE_CLOCK trigger; Time: ") + sTime +
                                           "; File Position = 1880"));
  EXPECT_TRUE(m_pLogger->Contains(3, "in usingsegments, recieved a resume trigger"));

  // A stale resume given while the thread waits for the pause must not release the pause.
  m_pStreamer->ResumeContent(kId);
  EXPECT_TRUE(m_pLogger->Contains(
      2, "Warning: Resuming playtime that was not in paused state.  (State = WAITINGFORPAUSE)"));
  m_pStreamer->PauseContent(kId);
  Quantum();
  WaitForLog(kWaitingForResume);
  EXPECT_TRUE(m_pLogger->Contains(0, "Sending generated PAUSE trigger; Time: 00:00:16"));
  EXPECT_TRUE(m_pLogger->Contains(3, "setting triggertype to PAUSE and doing platformsendmodule"));
  EXPECT_TRUE(m_pLogger->Contains(
      3, "read pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION for the first time"));
  // Nothing is left to sleep after a generated PAUSE, which is why the RESUME below leaves at
  // 16000 ms, the same time as the PAUSE.
  EXPECT_TRUE(m_pLogger->Contains(0, "    Updated nTimeToSleep = 0"));
  EXPECT_EQ(m_capture.Count(), 9u);
  // Proves that the stale resume did not end the pause as soon as it began.
  EXPECT_EQ(m_pLogger->Count("Streamer resumed sending data modules."), 0u);

  m_pStreamer->ResumeContent(kId);
  WaitForModules(10);
  Quantum();
  WaitForModules(11);
  // Module 5 appears twice: first as the generated PAUSE, then unchanged as the RESUME that opens
  // the next segment.
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, FREEZE}, {4, FREEZE},
                                        {4, FREEZE}, {4, FREEZE}, {5, PAUSE}, {5, RESUME}, {6, TICK}}));
  EXPECT_EQ(SentAtMs(8), 16000);
  EXPECT_EQ(SentAtMs(9), 16000);
  EXPECT_EQ(SentAtMs(10), 18000);
}

// The announced PAUSE has left but the host has not called PauseContent when the thread reaches
// the RESUME module at 10000 ms. The thread then pauses itself, so the next segment does not start
// without the host.
TEST_F(cStreamerPauseTest, AnnouncedPauseWithTheHostLatePausesTheThreadAtTheResumeModule) {
  PlaySegmented();
  PlayThrough(3);
  m_pStreamer->PrepareToPause(kId);
  Quantum();
  // The first quantum sends module 4 as PAUSE; this one wakes the thread to find module 5, a
  // RESUME.
  Quantum();
  WaitForLog(kWaitingForResume);
  EXPECT_TRUE(m_pLogger->Contains(0, "Pausing because we found a resume trigger after sending pauses."));
  EXPECT_TRUE(m_pStreamer->IsPaused());
  EXPECT_FALSE(AnyStartsWith(0, "Sending generated PAUSE trigger"));
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, PAUSE}}));

  // The late call finds the stream paused already, so it warns and a single resume is still
  // enough.
  m_pStreamer->PauseContent(kId);
  EXPECT_TRUE(m_pLogger->Contains(2, "WARNING: Pausing when streamer was already paused!"));
  m_pStreamer->ResumeContent(kId);
  WaitForModules(6);
  Quantum();
  WaitForModules(7);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, PAUSE}, {5, RESUME},
                                        {6, TICK}}));
  EXPECT_EQ(SentAtMs(5), 10000);
}

// The pause at 2000 ms is seen at 4000 ms. Module 2 goes out as PAUSE, modules 3 and 4 are
// skipped, and the resume starts with module 5.
TEST_F(cStreamerPauseTest, PauseInTheMiddleOfASegmentSendsAGeneratedPauseAndSkipsTheRest) {
  PlaySegmented();
  PlayThrough(1);
  m_pStreamer->PauseContent(kId);
  Quantum();
  WaitForLog(kWaitingForResume);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, PAUSE}}));
  EXPECT_EQ(SentAtMs(2), 4000);
  // The thread has to read the RESUME module to recognise it, then steps back so that the same
  // module is the next one sent.
  EXPECT_TRUE(m_pLogger->Contains(
      3, "found resume - back up in the stream: pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION"));
  EXPECT_TRUE(m_pLogger->Contains(0, "    Updated nTimeToSleep = 0"));

  m_pStreamer->ResumeContent(kId);
  WaitForModules(4);
  Quantum();
  WaitForModules(5);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, PAUSE}, {5, RESUME}, {6, TICK}}));
  EXPECT_EQ(SentAtMs(3), 4000);
  EXPECT_TRUE(m_pLogger->Contains(3, "resetting pause variable"));
}

// Sending starts from the resume, not from PlayContent. The clock has not moved by then, so module
// 0 leaves at 0 ms and module 1 at 2000 ms.
TEST_F(cStreamerPauseTest, PlayStartedPausedSendsNothingUntilTheResume) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->PlayContent(kId, true);
  EXPECT_TRUE(m_pStreamer->IsPaused());
  WaitForLog(kWaitingForResume);
  const long nPlaying = IndexOf("Playing playtime ID 7...");
  const long nPausing = IndexOf("Pausing at 00:00:00...");
  // Checked first, because a negative index here would let the order comparison below pass without
  // the line being in the log.
  ASSERT_GE(nPlaying, 0);
  EXPECT_GT(nPausing, nPlaying);
  EXPECT_TRUE(m_pLogger->Contains(3, "Playing playtime ID 7..."));
  EXPECT_TRUE(m_pLogger->Contains(0, "Pausing at 00:00:00..."));
  EXPECT_EQ(m_pLogger->Count(kShortSegment), 0u);
  EXPECT_TRUE(m_pLogger->Contains(0, "    nTimeToSleep = 0"));
  // At position 0 there is no segment work at all.
  EXPECT_FALSE(AnyStartsWith(0, "Sending generated PAUSE trigger"));
  EXPECT_FALSE(AnyStartsWith(3, "read pTrigAndModule"));
  EXPECT_EQ(m_capture.Count(), 0u);

  m_pStreamer->ResumeContent(kId);
  WaitForModules(1);
  Quantum();
  WaitForModules(2);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}}));
  EXPECT_EQ(SentAtMs(0), 0);
  EXPECT_EQ(SentAtMs(1), 2000);
}

// Module 0 is done at 100 ms and the next is due at 2000 ms. A pause at 700 ms leaves 1900 - 600 =
// 1300 ms, served after the resume at 2000 ms, so module 1 leaves at 3300 ms.
TEST_F(cStreamerPauseTest, PauseWithoutSegmentsSleepsTheRestOfTheInterruptedSleep) {
  Cue({1, 6, 6, 6, 6, 6}, false);
  // The first send takes 100 ms, so the sleep after it is 1900 ms.
  std::atomic<int> nSends{0};
  m_pStreamer->m_onSend = [&](std::span<const uint8_t>) {
    // Sleeps on the streamer's clock and only in the first send, so the later modules take no
    // time. The counter is atomic because the send thread runs this callback.
    if (nSends++ == 0) m_pStreamer->Sleep(100);
  };
  m_pStreamer->PlayContent(kId, false);
  // Ends the 100 ms send and not a full quantum; the thread then starts its 1900 ms sleep.
  Quantum(100ms);
  WaitForSleepingSender();
  m_pClock->Advance(600ms);
  m_pStreamer->PauseContent(kId);
  m_pClock->Advance(1300ms);
  WaitForLog(kWaitingForResume);

  const auto aDetail = m_pLogger->MessagesAt(0);
  const auto it = std::find(aDetail.begin(), aDetail.end(), "Detected PAUSED state...");
  ASSERT_NE(it, aDetail.end());
  // The found line and the four after it must exist before the range below is built, or it would
  // run past the end.
  ASSERT_GE(aDetail.end() - it, 5);
  EXPECT_EQ(std::vector<std::string>(it + 1, it + 5),
            (std::vector<std::string>{"    sleepBetweenModules = 1900", "    dtTimeStampLast = 00:00:00.1000000",
                                      "    m_dtLastPauseTime = 00:00:00.7000000", "    nTimeToSleep = 1300"}));
  EXPECT_TRUE(m_pLogger->Contains(3, "Streamer paused sending data modules."));
  EXPECT_LT(IndexOf("Streamer paused sending data modules."), IndexOf("Detected PAUSED state..."));
  EXPECT_FALSE(AnyStartsWith(0, "    Updated nTimeToSleep"));

  m_pStreamer->ResumeContent(kId);
  WaitForSleepingSender();
  // One millisecond short of the remaining sleep: the thread must still be asleep and nothing new
  // sent.
  m_pClock->Advance(1299ms);
  EXPECT_EQ(m_pClock->get_Sleepers(), 1u);
  EXPECT_EQ(m_capture.Count(), 1u);
  m_pClock->Advance(1ms);
  WaitForModules(2);
  Quantum();
  WaitForModules(3);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}}));
  EXPECT_EQ(SentAtMs(0), 100);
  EXPECT_EQ(SentAtMs(1), 3300);
  EXPECT_EQ(SentAtMs(2), 5300);
  EXPECT_TRUE(m_pLogger->Contains(3, "Streamer resumed sending data modules."));
}

// Pause and resume both arrive at 3500 ms, while the thread sleeps until 4000 ms. It serves the
// 500 ms that were left and sends module 2 at 4500 ms, without waiting for another resume.
TEST_F(cStreamerPauseTest, ResumeGivenBeforeTheThreadWaitsReleasesItAtOnce) {
  Cue({1, 6, 6, 6}, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  m_pClock->Advance(1500ms);
  m_pStreamer->PauseContent(kId);
  m_pStreamer->ResumeContent(kId);
  // The resume finds the paused state although the thread has not noticed it yet, so it counts as
  // valid and brings no warning.
  EXPECT_FALSE(AnyStartsWith(2, "Warning: Resuming playtime"));
  // The thread has not seen the pause yet; when it does, the resume is already there and only
  // the rest of the interrupted sleep is left.
  m_pClock->Advance(500ms);
  WaitForSleepingSender();
  EXPECT_TRUE(m_pLogger->Contains(0, "    nTimeToSleep = 500"));
  m_pClock->Advance(500ms);
  WaitForLog("Streamer resumed sending data modules.");
  WaitForModules(3);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}}));
  EXPECT_EQ(SentAtMs(2), 4500);
}

// The generated PAUSE normally takes the next module. Here none is left, so the thread repeats
// module 2 with the PAUSE command.
TEST_F(cStreamerPauseTest, PauseAfterTheLastModuleRepeatsItAsTheGeneratedPause) {
  Cue({1, 6, 6}, true);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(2);
  m_pStreamer->PauseContent(kId);
  Quantum();
  WaitForLog(kWaitingForResume);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {2, PAUSE}}));
  EXPECT_FALSE(AnyStartsWith(3, "found resume"));
  EXPECT_FALSE(m_pLogger->Contains(3, "end of file, no more data to read!!!"));

  m_pStreamer->ResumeContent(kId);
  // After the resume there is nothing more to send, so the thread finishes the play and the count
  // stays at four.
  WaitForLog("Finished sending all data for playtime 7");
  EXPECT_TRUE(m_pLogger->Contains(
      3, "no more data to read from static file while we are not really waiitng for pause trigger"));
  EXPECT_EQ(m_capture.Count(), 4u);
}

// The file opens with the RESUME command, so no earlier module exists in it. The thread ends with
// a logged error and sends nothing.
TEST_F(cStreamerPauseTest, ResumeTriggerInTheFirstModuleOfASegmentedFileEndsTheThreadWithAFailure) {
  Cue({4, 6, 6, 3}, true);
  m_pStreamer->PlayContent(kId, false);
  ASSERT_TRUE(WaitUntil([&] { return !m_pStreamer->get_IsPlaying(); }));
  const auto aFailures = m_pLogger->MessagesAt(1);
  ASSERT_EQ(aFailures.size(), 1u);
  // rfind with position 0 tests for a prefix only, so the rest of the message may vary.
  EXPECT_EQ(aFailures[0].rfind("SendDataThreadProc failed with cIOError: ", 0), 0u) << aFailures[0];
  EXPECT_EQ(m_capture.Count(), 0u);
  m_pStreamer->StopContent(kId);
}

// StopContent does not reset the record of a sent PAUSE. The next play, under another ID,
// therefore stops at its first RESUME module although the host never paused it.
TEST_F(cStreamerPauseTest, PauseFlagsCarryIntoTheNextPlay) {
  PlaySegmented();
  PlayThrough(3);
  m_pStreamer->PrepareToPause(kId);
  Quantum();
  WaitForSleepingSender();
  m_pStreamer->StopContent(kId);
  EXPECT_TRUE(m_pStreamer->pauseState().get_SentPause());

  // The next play has passed a pause already: at its first resume module the thread pauses.
  Cue({1, 4, 6, 3}, true, 8);
  m_pStreamer->PlayContent(8, false);
  Quantum();
  WaitForLog(kWaitingForResume);
  EXPECT_TRUE(m_pLogger->Contains(0, "Pausing because we found a resume trigger after sending pauses."));
  m_pStreamer->ResumeContent(8);
  // Five modules from the first play, then the START and RESUME of the second.
  WaitForModules(7);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}, {4, PAUSE}, {0, START},
                                        {1, RESUME}}));
}

// Follows one play through misplaced calls and checks which of them warn. The pauses come at 5 s
// and 19 s, the valid resume at 6 s.
TEST_F(cStreamerPauseTest, PauseAndResumeWarnings) {
  Cue(std::vector<uint8_t>(40, 6), false);
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();

  // A resume that finds the stream running is stale; the next pause must clear it.
  m_pStreamer->ResumeContent(kId);
  EXPECT_TRUE(
      m_pLogger->Contains(2, "Warning: Resuming playtime that was not in paused state.  (State = RUNNING)"));
  // Jumps over several quanta; the modules that fell due leave at once, and the thread sleeps
  // again until 6 s.
  m_pClock->Advance(5000ms);
  WaitForSleepingSender();
  m_pStreamer->PauseContent(kId);
  EXPECT_TRUE(m_pLogger->Contains(0, "Pausing at 00:00:05..."));
  EXPECT_EQ(m_pLogger->Count(kShortSegment), 1u);
  // If the stale resume were still signalled, the thread would pass straight through this pause.
  EXPECT_FALSE(m_pStreamer->pauseState().get_ResumeSignalled());
  EXPECT_EQ(m_pLogger->Count("WARNING: Pausing when streamer was already paused!"), 0u);
  // A pause during a pause repeats both warnings but keeps the first pause time: the thread wakes
  // at 6 s and reports 1000 ms, counted from 5 s.
  m_pStreamer->PauseContent(kId);
  EXPECT_EQ(m_pLogger->Count("WARNING: Pausing when streamer was already paused!"), 1u);
  EXPECT_EQ(m_pLogger->Count(kShortSegment), 2u);
  m_pClock->Advance(1000ms);
  WaitForLog(kWaitingForResume);
  EXPECT_TRUE(m_pLogger->Contains(0, "    nTimeToSleep = 1000"));

  m_pStreamer->ResumeContent(kId);
  // Still one, from the stale call at the start: this resume finds the stream paused.
  EXPECT_EQ(m_pLogger->Count("Warning: Resuming playtime that was not in paused state.  (State = RUNNING)"), 1u);
  Quantum(1000ms);
  WaitForLog("Streamer resumed sending data modules.");
  WaitForSleepingSender();
  // 13 s after the last resume: no warning.
  m_pClock->Advance(12000ms);
  m_pStreamer->PauseContent(kId);
  EXPECT_EQ(m_pLogger->Count(kShortSegment), 2u);
  EXPECT_TRUE(m_pLogger->Contains(0, "Pausing at 00:00:19..."));
}

// Each refused call must throw before it touches the pause state or the log, so the running play
// goes on undisturbed.
TEST_F(cStreamerPauseTest, RefusedPauseAndResumeChangeNothing) {
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->PauseContent(kId); }, "No content playing!");
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->ResumeContent(kId); }, "No content playing!");
  // Announcing a pause checks nothing.
  m_pStreamer->PrepareToPause(99);
  EXPECT_TRUE(m_pStreamer->pauseState().get_ExpectingPause());
  EXPECT_TRUE(m_pLogger->Lines().empty());

  Cue({1, 6, 6, 6}, false);
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();
  // Drops the lines logged while the play started, so the empty check below covers only the two
  // refused calls.
  m_pLogger->Clear();
  ExpectError<cArgumentError>([&] { m_pStreamer->PauseContent(8); },
                              "Attempted to pause playtime 8 when playtime 7 was active!");
  ExpectError<cArgumentError>([&] { m_pStreamer->ResumeContent(8); },
                              "Attempted to resume playtime 8 when playtime 7 was active!");
  EXPECT_TRUE(m_pLogger->Lines().empty());
  EXPECT_FALSE(m_pStreamer->IsPaused());
  EXPECT_FALSE(m_pStreamer->pauseState().get_ResumeSignalled());
  // The thread wakes and sends module 1 as usual, so neither refused call has held it up.
  Quantum();
  WaitForModules(2);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
