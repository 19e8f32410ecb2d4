/*
 * Drives live pauses of a segmented play on a simulated clock and checks which modules go out,
 * with which command and when. A hiding pause blocks until the send thread holds, and repeats the
 * last module as PAUSE; the other kind merely holds the thread. Modules are 2000 ms apart and time
 * stands still unless a test advances it, so tests wait for a sleeper, advance, then wait for
 * modules. Later tests arm a pause or a resume before the play starts, as a restart does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

// A logger that holds the thread that logs one given line until the test opens it.
class cGateLogger : public cCapturingLogger {
public:
  explicit cGateLogger(std::string sGate) : m_sGate(std::move(sGate)) {}
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    // The line is recorded before the thread is held, so a test can wait for it and know that the
    // thread gets no further until Open.
    cCapturingLogger::LogStreamerMessage(eLevel, sMessage);
    if (sMessage != m_sGate) return;
    // The wait checks m_bOpen under the mutex, so an Open that comes first is not lost. The flag
    // stays true, and the same line logged later passes straight through.
    std::unique_lock lock(m_mutexGate);
    m_cvGate.wait(lock, [this] { return m_bOpen; });
  }
  void Open() {
    {
      std::scoped_lock lock(m_mutexGate);
      m_bOpen = true;
    }
    m_cvGate.notify_all();
  }

private:
  const std::string m_sGate;
  std::mutex m_mutexGate;
  std::condition_variable m_cvGate;
  bool m_bOpen = false;
};

class cStreamerLivePauseTest : public cPlayFixture {
protected:
  void PlaySegmented() {
    Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
    m_pStreamer->PlayContent(kId, false);
  }
  // Ends with a sleeper, so the thread is between modules on return: after PlaySegmented,
  // PlayThrough(1) leaves modules 0 and 1 sent, at 0 and 2000 ms.
  void PlayThrough(int n) {
    for (int i = 0; i < n; ++i) Quantum();
    WaitForSleepingSender();
  }
  bool ForcedPause() const { return m_pStreamer->pauseState().get_ForcedPause(); }

  // Runs a hiding pause on a host thread of its own while the send thread sleeps; the clock moves
  // on one quantum once the pause waits, so the thread comes to the top of its loop. Returns what
  // the pause threw, if anything.
  std::exception_ptr HidingPause(const std::function<void()>& pause) {
    WaitForSleepingSender();
    std::exception_ptr error;
    // An exception leaving the thread function would end the process, so it is carried out in
    // error. The join orders that write before the caller's read.
    std::jthread pauser([&] {
      try {
        pause();
      } catch (...) {
        error = std::current_exception();
      }
    });
    // The clock may move only once the pause is registered; otherwise the thread would wake, send
    // the next module and sleep again while the pause still waits. This is an EXPECT because
    // ASSERT macros do not compile in a function that returns a value.
    EXPECT_TRUE(WaitUntil([&] { return ForcedPause(); }));
    m_pClock->Advance(2000ms);
    pauser.join();
    return error;
  }
  template <typename tError>
  static void ExpectThrown(std::exception_ptr error, const std::string& sMessage) {
    // Rethrowing here lets ExpectError check an error that was caught on another thread.
    // rethrow_exception must not be given a null pointer, so a pause that threw nothing makes the
    // call return normally.
    ExpectError<tError>([&] { if (error) std::rethrow_exception(error); }, sMessage);
  }
};

// Module 0 leaves at 0 ms, module 1 at 2000, and module 1 again as PAUSE at 4000. The resume sends
// module 2 at 4000 and the thread follows at once with module 3, so module 4 leaves at 6000, one
// slot earlier than 4 * 2000.
TEST_F(cStreamerLivePauseTest, HidingPauseRepeatsTheLastModuleAndResumeSendsTheNext) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true); }));
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}}));
  EXPECT_EQ(SentAtMs(2), 4000);
  EXPECT_TRUE(m_pLogger->Contains(3, "sending LIVE PAUSE trigger"));
  EXPECT_TRUE(ForcedPause());
  EXPECT_FALSE(m_pStreamer->IsPaused());

  // While the pause is in force further pauses do nothing, and start no timer.
  m_pStreamer->Pause(true);
  m_pStreamer->Pause(false);
  m_pStreamer->Pause(true, 500);
  EXPECT_EQ(m_capture.Count(), 3u);
  // The held thread waits for the resume and not on the clock, so a sleeper here would be a timer
  // started by the 500 ms pause.
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);

  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());
  WaitForModules(5);
  Quantum();
  WaitForModules(6);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}, {2, RESUME}, {3, TICK}, {4, FREEZE}}));
  EXPECT_EQ(SentAtMs(3), 4000);
  EXPECT_EQ(SentAtMs(4), 4000);
  EXPECT_EQ(SentAtMs(5), 6000);
  EXPECT_TRUE(m_pLogger->Contains(3, "sending LIVE RESUME trigger"));
  EXPECT_FALSE(m_capture.m_bOverlapSeen);
}

// Pause(false) returns while the thread still sleeps, so no second host thread is needed. The hold
// begins when the thread wakes at 4000 ms, and after the resume module 2 leaves in that same slot
// with its own TICK command.
TEST_F(cStreamerLivePauseTest, PauseWithoutHidingHoldsTheThreadAndSendsNoTriggerModule) {
  PlaySegmented();
  PlayThrough(1);
  m_pStreamer->Pause(false);
  EXPECT_TRUE(ForcedPause());
  m_pClock->Advance(2000ms);
  // Shows that the thread has woken and stopped; without it a count of 2 could just mean that it
  // had not run yet.
  ASSERT_TRUE(m_pStreamer->pauseState().WaitForHeld(kBound, {}));
  EXPECT_EQ(m_capture.Count(), 2u);
  EXPECT_FALSE(m_pStreamer->IsPaused());

  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());
  WaitForModules(3);
  Quantum();
  WaitForModules(4);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}, {3, TICK}}));
  EXPECT_EQ(SentAtMs(2), 4000);
  EXPECT_FALSE(AnyStartsWith(3, "sending LIVE"));
  EXPECT_FALSE(m_pStreamer->IsPaused());
}

TEST_F(cStreamerLivePauseTest, TimedResumeFiresOnTheStreamersClock) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true, 500); }));
  EXPECT_EQ(m_capture.Count(), 3u);
  // The send thread is held, so the sleeper is the timer. It must sleep before the clock moves, or
  // its 500 ms would count from a later instant.
  WaitForSleepingSender();
  // Started at 4000 ms, the timer is due at 4500: 499 ms must leave it asleep and one more must
  // fire it. Module 3 is overdue by then and leaves at 4500 too.
  m_pClock->Advance(499ms);
  EXPECT_EQ(m_pClock->get_Sleepers(), 1u);
  EXPECT_EQ(m_capture.Count(), 3u);
  m_pClock->Advance(1ms);
  WaitForModules(5);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}, {2, RESUME}, {3, TICK}}));
  EXPECT_EQ(SentAtMs(3), 4500);
  EXPECT_EQ(SentAtMs(4), 4500);
}

TEST_F(cStreamerLivePauseTest, HostResumeBeforeTheTimerLeavesTheTimerNothingToEnd) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true, 500); }));
  WaitForSleepingSender();
  m_pStreamer->Resume();
  WaitForModules(5);
  // The send thread and the timer both sleep now.
  WaitForSleepingSender(2);
  // The first step ends the timer at 4500 ms while no module is due; the second reaches module 4's
  // slot at 6000. A timer that still resumed would log a second LIVE RESUME line.
  m_pClock->Advance(500ms);
  m_pClock->Advance(1500ms);
  WaitForModules(6);
  WaitForSleepingSender();
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}, {2, RESUME}, {3, TICK}, {4, FREEZE}}));
  EXPECT_EQ(m_pLogger->Count("sending LIVE RESUME trigger"), 1u);
  EXPECT_FALSE(ForcedPause());
}

TEST_F(cStreamerLivePauseTest, NegativeTimeResumesAtOnce) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true, -1); }));
  WaitForModules(5);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}, {2, RESUME}, {3, TICK}}));
  EXPECT_EQ(SentAtMs(3), 4000);
}

// A resume whose module cannot be sent still ends the pause; the host gets the error, the timer
// logs it.
class cStreamerLivePauseFailingResumeTest : public cStreamerLivePauseTest,
                                            public ::testing::WithParamInterface<bool> {};

TEST_P(cStreamerLivePauseFailingResumeTest, EndsThePauseAnyway) {
  const bool bByTimer = GetParam();
  std::atomic<bool> bFailResume{false};
  // Set before the play, so it is in place for the first send. The command is tested first, so
  // other modules leave the flag alone, and exchange clears it, so one RESUME fails and later ones
  // pass.
  m_pStreamer->m_onSend = [&](std::span<const uint8_t> aModule) {
    if (aModule[cSegmentedProduction::kCommandOffset] == RESUME && bFailResume.exchange(false))
      throw std::runtime_error("output gone");
  };
  PlaySegmented();
  PlayThrough(1);
  if (bByTimer) {
    EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true, 500); }));
    bFailResume = true;
    WaitForSleepingSender();
    m_pClock->Advance(500ms);
    WaitForLog("Timed resume failed with std::runtime_error: output gone");
    EXPECT_TRUE(m_pLogger->Contains(1, "Timed resume failed with std::runtime_error: output gone"));
  } else {
    EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true); }));
    bFailResume = true;
    ExpectError<std::runtime_error>([&] { m_pStreamer->Resume(); }, "output gone");
  }
  EXPECT_FALSE(ForcedPause());
  // The failed RESUME had already used up module 2, so the thread goes on with module 3, the
  // fourth module to be sent.
  WaitForModules(4);
  WaitForSleepingSender();
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}, {3, TICK}}));

  // No pause is left outstanding: a new one takes effect.
  m_pStreamer->Pause(false);
  EXPECT_TRUE(ForcedPause());
  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());
}

INSTANTIATE_TEST_SUITE_P(HostOrTimer, cStreamerLivePauseFailingResumeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Timer" : "Host"; });

// With no send thread at work a hiding pause is refused and leaves no trace.
class cStreamerLivePauseRefusedTest : public cStreamerLivePauseTest,
                                      public ::testing::WithParamInterface<bool> {};

TEST_P(cStreamerLivePauseRefusedTest, ChangesNothing) {
  const bool bThreadEnded = GetParam();
  if (bThreadEnded) {
    // Two modules: PlayThrough sends the second at 2000 ms, and the further quantum wakes the
    // thread to find the end of the data.
    Cue({1, 6}, false);
    m_pStreamer->PlayContent(kId, false);
    PlayThrough(1);
    Quantum();
    ASSERT_TRUE(WaitUntil([&] { return !m_pStreamer->get_IsPlaying(); }));
  }
  const size_t nSent = m_capture.Count();
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->Pause(true); }, "No content playing!");
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->Pause(true, 500); }, "No content playing!");
  EXPECT_FALSE(ForcedPause());
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);
  m_pStreamer->Resume();
  EXPECT_EQ(m_capture.Count(), nSent);
  // A pause that does not hide has no module to send and no thread to wait for, so it is accepted
  // where the hiding one was refused.
  m_pStreamer->Pause(false);
  EXPECT_TRUE(ForcedPause());
  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());

  // A play that ran out of data still occupies the streamer until it is stopped. With nothing
  // played, StopContent would throw instead.
  if (bThreadEnded) m_pStreamer->StopContent(kId);
  m_capture.Clear();
  PlaySegmented();
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true); }));
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {0, PAUSE}}));
}

INSTANTIATE_TEST_SUITE_P(NoSendThread, cStreamerLivePauseRefusedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThreadEnded" : "NothingPlays"; });

TEST_F(cStreamerLivePauseTest, HidingPauseGivesUpWhenThePlayStopsWhileItWaits) {
  PlaySegmented();
  WaitForSleepingSender();
  // Declared before pauser, so that if the ASSERT below returns early the jthread is joined first,
  // while error still exists.
  std::exception_ptr error;
  std::jthread pauser([&] {
    try {
      m_pStreamer->Pause(true);
    } catch (...) {
      error = std::current_exception();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return ForcedPause(); }));
  // The clock has not moved, so the thread is still in its sleep after module 0 and the stop is
  // what ends the pause's wait.
  m_pStreamer->StopContent(kId);
  pauser.join();
  ExpectThrown<cInvalidOperationError>(error, "No content playing!");
  EXPECT_FALSE(ForcedPause());
  EXPECT_EQ(m_capture.Count(), 1u);

  m_pStreamer->PlayContent(kId, false);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true); }));
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {0, START}, {0, PAUSE}}));
}

TEST_F(cStreamerLivePauseTest, HidingPauseGivesUpWhenTheThreadEndsWhileItWaits) {
  Cue({1, 6, 6, 6}, false);
  // The send of module 1 fails once the pause waits, so the thread ends inside its cycle.
  std::atomic<bool> bInSend{false};
  // Keeps module 1 inside its send until the pause is registered, then fails it. The thread is
  // then past the top of its loop, where it would have held, so the pause has to notice that the
  // thread is gone.
  m_pStreamer->m_onSend = [&](std::span<const uint8_t> aModule) {
    if (aModule[cSegmentedProduction::kNumberOffset] != 1) return;
    bInSend = true;
    if (WaitUntil([&] { return ForcedPause(); })) throw std::runtime_error("output gone");
  };
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();
  m_pClock->Advance(2000ms);
  ASSERT_TRUE(WaitUntil([&] { return bInSend.load(); }));
  // The text tells two failures apart: giving up at the time limit would say that the send thread
  // did not hold.
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->Pause(true); }, "No content playing!");
  EXPECT_FALSE(ForcedPause());
  EXPECT_FALSE(m_pStreamer->get_IsPlaying());
  EXPECT_TRUE(AnyStartsWith(1, "SendDataThreadProc failed with std::runtime_error: output gone"));
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}}));
}

TEST_F(cStreamerLivePauseTest, HidingPauseWhoseModuleFailsLeavesNoPause) {
  std::atomic<bool> bFailPause{true};
  m_pStreamer->m_onSend = [&](std::span<const uint8_t> aModule) {
    if (aModule[cSegmentedProduction::kCommandOffset] == PAUSE && bFailPause.exchange(false))
      throw std::runtime_error("output gone");
  };
  Cue({1, 6, 6, 6}, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  ExpectThrown<std::runtime_error>(HidingPause([&] { m_pStreamer->Pause(true, 500); }), "output gone");
  // The thread goes on by itself with the module after the one it sent last, and no timer runs.
  EXPECT_FALSE(ForcedPause());
  WaitForModules(3);
  WaitForSleepingSender();
  // The one sleeper is the send thread after module 2; a 500 ms timer would make it two.
  EXPECT_EQ(m_pClock->get_Sleepers(), 1u);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {2, TICK}}));
  EXPECT_EQ(SentAtMs(2), 4000);
  m_pStreamer->Pause(false);
  EXPECT_TRUE(ForcedPause());
  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());
}

TEST_F(cStreamerLivePauseTest, HidingPauseGivesUpAfterItsBoundWhenTheThreadWaitsForAResume) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  // Started paused, the thread waits for ResumeContent and does not come round to hold for a live
  // pause. The refused pause must leave that wait alone, so module 0 still goes out as START
  // afterwards.
  m_pStreamer->PlayContent(kId, true);
  WaitForLog("we're in pause mode - wait for resume");
  // The bound itself is under test here, so this waits in real time.
  const auto dtBefore = std::chrono::steady_clock::now();
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->Pause(true); },
                                      "The send thread did not hold for the live pause!");
  EXPECT_GE(std::chrono::steady_clock::now() - dtBefore, cStreamer::smk_hidingPauseWaitLimit);
  EXPECT_FALSE(ForcedPause());

  m_pStreamer->ResumeContent(kId);
  WaitForModules(1);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}}));
}

TEST_F(cStreamerLivePauseTest, HidingPauseBeforeTheFirstModuleSendsNothingAndHoldsTheThread) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  // The thread logs this line before it reads a module, so stopping it there makes certain that
  // the pause is registered first.
  auto pGate = std::make_shared<cGateLogger>("SendDataThreadProc started...");
  m_pStreamer->set_Logger(pGate);
  // Opens the gate on early returns too, since a failed ASSERT would otherwise leave the send
  // thread stuck in its logger. A second Open does no more than set the flag again.
  struct cOpenOnExit {
    cGateLogger& gate;
    ~cOpenOnExit() { gate.Open(); }
  } openOnExit{*pGate};

  m_pStreamer->PlayContent(kId, false);
  ASSERT_TRUE(pGate->WaitFor("SendDataThreadProc started..."));
  std::exception_ptr error;
  std::jthread pauser([&] {
    try {
      m_pStreamer->Pause(true);
    } catch (...) {
      error = std::current_exception();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return ForcedPause(); }));
  pGate->Open();
  pauser.join();
  EXPECT_FALSE(error);
  // With no module sent there is nothing to repeat, so the pause succeeds without a PAUSE module,
  // and module 0 later goes out as RESUME instead of START.
  EXPECT_EQ(m_capture.Count(), 0u);
  EXPECT_FALSE(pGate->Contains(3, "sending LIVE PAUSE trigger"));

  // The thread read nothing: the resume module is the first of the file.
  m_pStreamer->Resume();
  WaitForModules(2);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, RESUME}, {1, TICK}}));
}

TEST_F(cStreamerLivePauseTest, ResumeAfterThePlayStoppedSendsNothingAndEndsThePause) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true); }));
  m_pStreamer->StopContent(kId);
  m_pStreamer->Resume();
  EXPECT_FALSE(ForcedPause());
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}}));
  EXPECT_FALSE(m_pLogger->Contains(3, "sending LIVE RESUME trigger"));

  // Nothing holds the next play, and a new pause takes effect.
  m_pStreamer->PlayContent(kId, false);
  // Three modules are captured from the first play, so the fourth is the new play's module 0 and
  // shows that the thread was not held.
  WaitForModules(4);
  m_pStreamer->Pause(false);
  EXPECT_TRUE(ForcedPause());
  m_pStreamer->Resume();
}

TEST_F(cStreamerLivePauseTest, DestroyingTheStreamerEndsAPendingTimerWithoutItsResume) {
  PlaySegmented();
  PlayThrough(1);
  EXPECT_FALSE(HidingPause([&] { m_pStreamer->Pause(true, 60000); }));
  WaitForSleepingSender();
  // The sleeper is the 60 s timer, as the send thread is held. The destructor must end that sleep
  // before it returns, which is why the sleeper count is checked at once, without a wait.
  m_pStreamer.reset();
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);
  m_pClock->Advance(60000ms);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{0, START}, {1, TICK}, {1, PAUSE}}));
  EXPECT_FALSE(m_pLogger->Contains(3, "sending LIVE RESUME trigger"));
}

TEST_F(cStreamerLivePauseTest, ForcedPauseOfTenSecondsThenTheModulesThatFellDueLeaveBackToBack) {
  std::vector<uint8_t> aCommands(12, 6);
  aCommands[0] = 1;
  Cue(aCommands, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  m_pStreamer->Pause(false);
  m_pClock->Advance(2000ms);
  ASSERT_TRUE(m_pStreamer->pauseState().WaitForHeld(kBound, {}));
  // The hold starts at 4000 ms and five quanta bring the clock to 14000. Module n is due at n *
  // 2000, so modules 2 to 7 have fallen due; with the two already sent that makes 8.
  for (int i = 0; i < 5; ++i) m_pClock->Advance(2000ms);
  EXPECT_EQ(m_capture.Count(), 2u);
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);

  m_pStreamer->Resume();
  WaitForModules(8);
  WaitForSleepingSender();
  EXPECT_EQ(m_capture.Count(), 8u);
  Quantum();
  WaitForModules(9);
  const auto aSent = Sent();
  for (size_t i = 0; i < aSent.size(); ++i) EXPECT_EQ(aSent[i].nNumber, i);
  // Due at 4, 6, 8, 10, 12 and 14 s: all leave at 14 s.
  for (size_t i = 2; i < 8; ++i) EXPECT_EQ(SentAtMs(i), 14000) << i;
  EXPECT_EQ(SentAtMs(8), 16000);
}

TEST_F(cStreamerLivePauseTest, RepeatedHidingPausesAlwaysFindTheThreadHeld) {
  std::vector<uint8_t> aCommands(1000, 6);
  aCommands[0] = 1;
  Cue(aCommands, false);
  m_pStreamer->PlayContent(kId, false);
  // A pause before the first module sends no PAUSE, so without this wait the count of 200 at the
  // end could fall short.
  WaitForModules(1);
  // Stands in for passing time: when a thread sleeps, the clock goes on one quantum. The 10 ms
  // limit lets the loop see the stop request while nothing sleeps, as when the send thread is
  // held.
  std::jthread driver([&](std::stop_token stopToken) {
    while (!stopToken.stop_requested())
      if (m_pClock->WaitForSleepers(1, 10ms)) m_pClock->Advance(2000ms);
  });
  for (int i = 0; i < 200; ++i) {
    // A pause right after a resume may find the thread still held from the last one.
    ASSERT_NO_THROW(m_pStreamer->Pause(true)) << "pause " << i;
    m_pStreamer->Resume();
  }
  driver.request_stop();
  driver.join();
  m_pStreamer->StopContent(kId);

  // Each pause repeats the module sent last; each resume sends the one after; nothing is lost.
  const auto aSent = Sent();
  ASSERT_FALSE(aSent.empty());
  size_t nPauses = 0;
  // Comparing neighbours makes the check independent of how the threads interleave: 5 TICK, 5
  // PAUSE, 6 RESUME, 7 TICK passes, and so does 6 RESUME, 6 PAUSE, 7 RESUME.
  for (size_t i = 1; i < aSent.size(); ++i) {
    const cSent before = aSent[i - 1];
    const cSent now = aSent[i];
    if (now.nCommand == PAUSE) {
      ++nPauses;
      EXPECT_EQ(now.nNumber, before.nNumber) << i;
    } else {
      EXPECT_EQ(now.nNumber, before.nNumber + 1) << i;
      EXPECT_EQ(now.nCommand, before.nCommand == PAUSE ? RESUME : TICK) << i;
    }
  }
  EXPECT_EQ(nPauses, 200u);
  EXPECT_FALSE(m_capture.m_bOverlapSeen);
}


// A restart puts back a live pause that was in force: armed before the play, the thread holds
// before it sends anything, and the resume goes on as it would have from the original pause.
struct cArmedPauseCase {
  const char* sName;
  bool bHide;
  std::vector<cSent> aAfterResume;  // from module 2 on, the first play having sent modules 0 and 1
};

class cArmedLivePauseTest : public cStreamerLivePauseTest, public ::testing::WithParamInterface<cArmedPauseCase> {};

TEST_P(cArmedLivePauseTest, HoldsBeforeTheFirstModuleAndResumesAsThatKindOfPause) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->ArmLivePause(GetParam().bHide);
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->ArmLivePause(true); }, "A live pause is in force already!");
  m_pStreamer->PlayContentFrom(kId, false, 2);
  ASSERT_TRUE(m_pStreamer->pauseState().WaitForHeld(kBound, {}));
  m_pClock->Advance(1000ms);
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u) << "the thread holds instead of sleeping to a next module";
  EXPECT_EQ(m_capture.Count(), 0u) << "nothing goes on air while the pause holds";
  EXPECT_FALSE(m_pStreamer->IsPaused());

  m_pStreamer->Resume();
  // The last entry needs a quantum of its own and those before it leave on the resume alone:
  // RESUME 2 and TICK 3 for Hiding, TICK 2 for NotHiding.
  WaitForModules(GetParam().aAfterResume.size() - 1);
  Quantum();
  WaitForModules(GetParam().aAfterResume.size());
  EXPECT_EQ(Sent(), GetParam().aAfterResume);
  EXPECT_EQ(m_pLogger->Contains(3, "sending LIVE RESUME trigger"), GetParam().bHide);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, cArmedLivePauseTest,
    ::testing::Values(cArmedPauseCase{"Hiding", true, {{2, RESUME}, {3, TICK}, {4, FREEZE}}},
                      cArmedPauseCase{"NotHiding", false, {{2, TICK}, {3, TICK}}}),
    [](const ::testing::TestParamInfo<cArmedPauseCase>& info) { return std::string(info.param.sName); });

// A restart after a break whose resume had been given goes on at the segment's resume module:
// armed, it goes on air as the resume; without, the play holds at the segment's end as it must
// when no resume has come.
TEST_F(cStreamerLivePauseTest, AnArmedResumeSendsTheResumeModuleWithoutAHold) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->ArmResume();
  m_pStreamer->PlayContentFrom(kId, false, 5);
  // Module 5 follows the FREEZE that ends the first segment. It leaves without a clock step or a
  // call to Resume, and module 6 comes one quantum later.
  WaitForModules(1);
  Quantum();
  WaitForModules(2);
  EXPECT_EQ(Sent(), (std::vector<cSent>{{5, RESUME}, {6, TICK}}));
  EXPECT_EQ(m_pStreamer->pauseState().get_State(), cStreamer::eStreamerStreamState_RUNNING);
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->ArmResume(); }, "A resume is armed before a play, not during one!");
}

TEST_F(cStreamerLivePauseTest, WithoutAnArmedResumeAPlayFromAResumeModuleHolds) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->PlayContentFrom(kId, false, 5);
  WaitForModules(1);
  // Asked to start at module 5, the play sends the FREEZE before it, module 4, and then waits, so
  // module 5 is kept back for the resume.
  EXPECT_EQ(Sent(), (std::vector<cSent>{{4, FREEZE}}));
  EXPECT_EQ(m_pStreamer->pauseState().get_State(), cStreamer::eStreamerStreamState_WAITINGFORPAUSE);
}

TEST_F(cStreamerLivePauseTest, ArmingIsRefusedWhilePlaying) {
  PlaySegmented();
  // This text differs from the one for a pause already in force: none is in force here, and the
  // refused call must not create one.
  ExpectError<cInvalidOperationError>([&] { m_pStreamer->ArmLivePause(true); },
                                      "A live pause is armed before a play, not during one!");
  EXPECT_FALSE(ForcedPause());
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
