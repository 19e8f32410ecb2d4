/*
 * Plays short productions against a hand-moved clock and checks the events that an observer gets
 * from the streamer. Each test cues a list of triggers, starts the play and moves the clock slot
 * by slot, waiting for the send thread to sleep or for an event to be recorded before it goes on.
 * The recorded events are then compared with what the send callback captured: kind, module number,
 * trigger, due time and send time. The clock must not move before the send thread has settled,
 * because send times are read from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/triggers/eTriggerType.h"
#include "tests/support/cPlayFixture.h"
#include "tests/support/cRecordingObserver.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using eType = cRecordingObserver::eType;
using cEvent = cRecordingObserver::cEvent;

// Plain ints, so that the trigger cast from an event and the command read back from a sent module
// compare as one type.
constexpr int START = eTriggerType_START_PRODUCTION;
constexpr int PAUSE = eTriggerType_PAUSE_PRODUCTION;
constexpr int RESUME = eTriggerType_RESUME_PRODUCTION;
constexpr int FREEZE = eTriggerType_FREEZE_CLOCK;
constexpr int TICK = eTriggerType_TICK;

// What a module event says went out: its kind, data module and trigger.
struct cAired {
  eModuleKind eKind;
  // For a generated pause this is the module that was rewritten, not the one the play goes on
  // with: a pause after module 1 carries 2 even when the next data module is 5.
  int64_t nModule;
  int nTrigger;
  bool operator==(const cAired&) const = default;
  // gtest finds this operator through the argument's namespace, so a failed vector comparison
  // prints kinds, numbers and triggers instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const cAired& aired) {
    return out << moduleKindName(aired.eKind) << " " << aired.nModule << ":" << aired.nTrigger;
  }
};

class cPlayoutEventsTest : public cPlayFixture {
protected:
  // The observer is attached before a test cues or plays, so that the event of module 0, which
  // goes out without any clock step, is recorded too.
  void SetUp() override {
    cPlayFixture::SetUp();
    m_pStreamer->set_Observer(m_pObserver);
  }

  // Module 0 leaves at the start of the play, so n quanta bring n + 1 modules: PlayThrough(1)
  // leaves two events. The wait at the end lets the last module's event be recorded before the
  // caller counts.
  void PlayThrough(int n) {
    for (int i = 0; i < n; ++i) Quantum();
    WaitForSleepingSender();
  }
  // n is the total recorded since the observer was made, not a number of further events. A timeout
  // leaves only this helper, since ASSERT_TRUE returns from the function it stands in; the test
  // itself runs on.
  void WaitForEvents(eType type, size_t n) {
    ASSERT_TRUE(m_pObserver->WaitFor(type, n)) << "expected " << n << " events";
  }

  std::vector<cAired> Aired() const {
    std::vector<cAired> aAired;
    for (const auto& module : m_pObserver->Modules())
      aAired.push_back({module.eKind, module.nDataModule, static_cast<int>(module.eTrigger)});
    return aAired;
  }
  // The callback's modules as the events name them (data module number and trigger).
  std::vector<cAired> AiredFromCallback(const std::vector<eModuleKind>& aKinds) const {
    std::vector<cAired> aAired;
    const auto aSent = Sent();
    // The callback does not know a module's kind, so the caller supplies the kinds by position. If
    // fewer modules were sent than kinds given, the result is shorter and the comparison with the
    // expected list fails.
    for (size_t i = 0; i < aSent.size() && i < aKinds.size(); ++i)
      aAired.push_back({aKinds[i], aSent[i].nNumber, aSent[i].nCommand});
    return aAired;
  }
  int64_t MsOf(tUtcTime dt) const { return std::chrono::duration_cast<std::chrono::milliseconds>(dt - m_dtStart).count(); }
  // Moves the clock to nMs once the send thread sleeps, and waits until it sleeps again.
  void AdvanceTo(int64_t nMs) {
    WaitForSleepingSender();
    // Advance takes a step and not a time, hence the difference: going from 2000 to 5500 moves the
    // clock by 3500 ms.
    m_pClock->Advance(std::chrono::milliseconds(nMs - NowMs()));
    WaitForSleepingSender();
  }

  // Held by the fixture as well, so that a test can still read the record after the play has ended
  // or another observer has taken over.
  std::shared_ptr<cRecordingObserver> m_pObserver = std::make_shared<cRecordingObserver>();
};

// Four modules are due at 0, 2000, 4000 and 6000 ms. Three quanta reach the last one, and a
// further 2000 ms passes its slot before the end is awaited.
TEST_F(cPlayoutEventsTest, DataModulesComeOnTheSendThreadWithTheirSlotAndEndOnce) {
  Cue({START, TICK, TICK, TICK}, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(3);
  m_pClock->Advance(2000ms);
  WaitForEvents(eType::eEnded, 1);

  EXPECT_EQ(Aired(), (std::vector<cAired>{{eModuleKind_DATA, 0, START},
                                          {eModuleKind_DATA, 1, TICK},
                                          {eModuleKind_DATA, 2, TICK},
                                          {eModuleKind_DATA, 3, TICK}}));
  const auto aModules = m_pObserver->Modules();
  for (size_t k = 0; k < aModules.size(); ++k) {
    EXPECT_EQ(aModules[k].nPlaytimeId, kId);
    EXPECT_FALSE(aModules[k].bLiveData);
    // Slots are counted from the start of the play, not from the previous send: module 3 is due at
    // 3 * 2000 = 6000 ms.
    EXPECT_EQ(MsOf(aModules[k].dtDue), static_cast<int64_t>(k) * 2000);
    EXPECT_EQ(MsOf(aModules[k].dtSent), SentAtMs(k));
  }
  const auto aEvents = m_pObserver->Events();
  ASSERT_FALSE(aEvents.empty());
  // The end is the last event of a play; a module recorded after it would show here.
  EXPECT_EQ(aEvents.back().type, eType::eEnded);
  EXPECT_EQ(aEvents.back().nValue, ePlayEnd_END_OF_DATA);
  EXPECT_EQ(aEvents.back().sFailure, "");
  for (const auto& event : aEvents)
    if (event.type == eType::eModule) {
      EXPECT_NE(event.thread, std::this_thread::get_id());
    }
  // The host's own state change comes on the host's thread.
  const auto aStates = m_pObserver->Of(eType::eState);
  // One state event for the whole play: running out of data is told by eEnded and not by a further
  // state change.
  ASSERT_EQ(aStates.size(), 1u);
  EXPECT_EQ(aStates[0].nValue, cStreamer::eStreamerStreamState_RUNNING);
  EXPECT_EQ(aStates[0].thread, std::this_thread::get_id());
}

// The segment end without a pause, then the host's pause and resume.
TEST_F(cPlayoutEventsTest, FreezeClockAndGeneratedPauseNameTheModulesTheyRepeatOrRewrite) {
  // The first segment is modules 0 to 4, with the freeze as its last trigger; module 5 opens the
  // next segment.
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->PlayContent(kId, false);
  // Modules 0 to 4 fill the slots up to 8000 ms. The play then has no pause to go on with, so the
  // freeze of module 4 is repeated at 10000 and 12000 ms, which makes seven events after six
  // quanta.
  PlayThrough(6);
  m_pStreamer->PauseContent(kId);
  Quantum();
  WaitForEvents(eType::eWaiting, 1);
  EXPECT_EQ(m_pObserver->Of(eType::eWaiting)[0].nNextModule, 5);
  m_pStreamer->ResumeContent(kId);
  // The resumed module has to be out before the clock moves again, because the time it is sent
  // becomes the base for the slots after it.
  WaitForModules(9);
  Quantum();
  WaitForEvents(eType::eModule, 10);

  const std::vector<cAired> aExpected{
      {eModuleKind_DATA, 0, START},         {eModuleKind_DATA, 1, TICK},           {eModuleKind_DATA, 2, TICK},
      {eModuleKind_DATA, 3, TICK},          {eModuleKind_DATA, 4, FREEZE},         {eModuleKind_FREEZE_CLOCK, 4, FREEZE},
      {eModuleKind_FREEZE_CLOCK, 4, FREEZE}, {eModuleKind_GENERATED_PAUSE, 5, PAUSE}, {eModuleKind_DATA, 5, RESUME},
      {eModuleKind_DATA, 6, TICK}};
  EXPECT_EQ(Aired(), aExpected);
  std::vector<eModuleKind> aKinds;
  for (const auto& aired : aExpected) aKinds.push_back(aired.eKind);
  // The back end must have been handed the same ten modules in the same order; the events alone
  // could not show that.
  EXPECT_EQ(AiredFromCallback(aKinds), aExpected);

  const auto aModules = m_pObserver->Modules();
  // The generated pause takes the slot after the last freeze; the schedule restarts at the resume.
  EXPECT_EQ(MsOf(aModules[6].dtDue), 12000);
  EXPECT_EQ(MsOf(aModules[7].dtDue), 14000);
  EXPECT_EQ(aModules[8].dtDue, aModules[8].dtSent);
  EXPECT_EQ(MsOf(aModules[9].dtDue), MsOf(aModules[8].dtDue) + 2000);

  std::vector<int32_t> aStates;
  for (const auto& event : m_pObserver->Of(eType::eState)) aStates.push_back(event.nValue);
  EXPECT_EQ(aStates, (std::vector<int32_t>{cStreamer::eStreamerStreamState_RUNNING,
                                           cStreamer::eStreamerStreamState_WAITINGFORPAUSE,
                                           cStreamer::eStreamerStreamState_PAUSED,
                                           cStreamer::eStreamerStreamState_RUNNING}));
}

TEST_F(cPlayoutEventsTest, SkipsMoveTheDataModuleAndTheSchedule) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), false);
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();
  // A skip is rounded up to whole modules and the surplus is added to the schedule. 4500 ms
  // becomes 3 modules, or 6000 ms, with 1500 ms over. Module 1 is already waiting for its slot and
  // still goes out; after it, module 2 at 4000 is replaced by module 5 at 4000 + 1500 = 5500.
  m_pStreamer->Skip(kId, 4500);   // after module 1: 3 modules on, the base 1500 ms later
  AdvanceTo(2000);
  // -4000 ms is exactly two modules, so the schedule stays: module 6 at 7500 is replaced by module
  // 4 at 7500.
  m_pStreamer->Skip(kId, -4000);  // after module 5: 2 modules back
  AdvanceTo(5500);
  // -1500 ms rounds up to no module at all, so module 5 stays next and its slot moves from 9500 to
  // 11000.
  m_pStreamer->Skip(kId, -1500);  // after module 4: no seek, the base 1500 ms later
  AdvanceTo(7500);
  AdvanceTo(11000);
  const auto aModules = m_pObserver->Modules();
  std::vector<std::pair<int64_t, int64_t>> aModuleAndDue;
  for (const auto& module : aModules) aModuleAndDue.emplace_back(module.nDataModule, MsOf(module.dtDue));
  EXPECT_EQ(aModuleAndDue, (std::vector<std::pair<int64_t, int64_t>>{
                               {0, 0}, {1, 2000}, {5, 5500}, {4, 7500}, {5, 11000}}));
  for (size_t k = 0; k < aModules.size(); ++k) EXPECT_EQ(MsOf(aModules[k].dtSent), SentAtMs(k));
  const auto aSent = Sent();
  // Event k and hand-over k are compared as pairs below, which needs lists of equal length; a
  // mismatch ends the test before the indexing.
  ASSERT_EQ(aSent.size(), aModules.size());
  for (size_t k = 0; k < aSent.size(); ++k) EXPECT_EQ(aSent[k].nNumber, aModules[k].nDataModule);
}

// The pause comes after module 1, in the middle of modules 0 to 4. Module 2 is rewritten as the
// pause, and modules 3 and 4 are never sent.
TEST_F(cPlayoutEventsTest, HostPauseInTheMiddleOfASegmentJumpsToTheNextSegment) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  m_pStreamer->PauseContent(kId);
  Quantum();
  WaitForEvents(eType::eWaiting, 1);
  EXPECT_EQ(m_pObserver->Of(eType::eWaiting)[0].nNextModule, 5);
  m_pStreamer->ResumeContent(kId);
  // No quantum is needed after the resume: the first module of the next segment leaves at once
  // instead of waiting for a slot.
  WaitForEvents(eType::eModule, 4);
  EXPECT_EQ(Aired(), (std::vector<cAired>{{eModuleKind_DATA, 0, START},
                                          {eModuleKind_DATA, 1, TICK},
                                          {eModuleKind_GENERATED_PAUSE, 2, PAUSE},
                                          {eModuleKind_DATA, 5, RESUME}}));
}

TEST_F(cPlayoutEventsTest, PlayStartedPausedWaitsForTheFirstModule) {
  Cue({START, TICK}, false);
  m_pStreamer->PlayContent(kId, true);
  WaitForEvents(eType::eWaiting, 1);
  EXPECT_EQ(m_pObserver->Of(eType::eWaiting)[0].nNextModule, 0);
  // The zero count means something only because eWaiting has already come: by then the send thread
  // has reached its wait without sending.
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 0u);
  m_pStreamer->ResumeContent(kId);
  WaitForEvents(eType::eModule, 1);
  EXPECT_EQ(Aired(), (std::vector<cAired>{{eModuleKind_DATA, 0, START}}));
}

// A live pause is sent outside the schedule and then holds the send thread, and a live resume
// releases it. The test checks that each one's event is recorded before the play can go on.
TEST_F(cPlayoutEventsTest, LivePauseAndResumeComeBeforeTheOperationsLetThePlayGoOn) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(2);
  // Pause runs on a thread of its own because this thread has to move the clock, from 4000 to 6000
  // ms, while the call is under way.
  std::jthread pauser([&] {
    m_pStreamer->Pause(true);
    // Before Pause returns, its module's event has come.
    EXPECT_EQ(m_pObserver->Count(eType::eModule), 4u);
  });
  // The flag shows that the pause has begun. Moving the clock earlier could let module 3 go out as
  // ordinary data in its 6000 ms slot.
  ASSERT_TRUE(WaitUntil([&] { return m_pStreamer->m_bForcedPause.load(); }));
  m_pClock->Advance(2000ms);
  pauser.join();
  WaitForEvents(eType::eHeld, 1);
  EXPECT_EQ(m_pObserver->Of(eType::eHeld)[0].nPlaytimeId, kId);

  m_pObserver->OnEvent([&](const cEvent& event) {
    // The resume's event comes while the send thread is still held.
    if (event.type == eType::eModule && event.module.eKind == eModuleKind_LIVE_RESUME) {
      // Were the flag cleared first, the send thread could put its next data module ahead of the
      // resume's event.
      EXPECT_TRUE(m_pStreamer->m_bForcedPause.load());
    }
  });
  m_pStreamer->Resume();
  WaitForEvents(eType::eModule, 6);
  m_pObserver->OnEvent(nullptr);

  EXPECT_EQ(Aired(), (std::vector<cAired>{{eModuleKind_DATA, 0, START},
                                          {eModuleKind_DATA, 1, TICK},
                                          {eModuleKind_DATA, 2, TICK},
                                          {eModuleKind_LIVE_PAUSE, 2, PAUSE},
                                          {eModuleKind_LIVE_RESUME, 3, RESUME},
                                          {eModuleKind_DATA, 4, FREEZE}}));
  const auto aModules = m_pObserver->Modules();
  // Events 3 and 4 are the live pause and the live resume. They have no slot of their own, so
  // their due time is the time they were sent.
  for (size_t k : {3u, 4u}) {
    EXPECT_EQ(aModules[k].dtDue, aModules[k].dtSent);
    EXPECT_EQ(MsOf(aModules[k].dtSent), SentAtMs(k));
  }
  // The module that fell due during the hold leaves at once after it.
  EXPECT_EQ(MsOf(aModules[5].dtDue), 6000);
  // The clock stood at 6000 ms through the whole hold, so a module released late still shows its
  // due time as its send time.
  EXPECT_EQ(MsOf(aModules[5].dtSent), 6000);
}

// Live data by platform: in place of the module, merged into it and sent three times, or dropped.
struct cLiveCase {
  const char* sPlatform;
  eModuleKind eKind;
  // -1 when the live data took the place of the module, since no data module was on air then.
  int64_t nModule;
  bool bLive;
  // Calls of the send callback for the second slot alone; the modules before and after it add two
  // more.
  size_t nHandOvers;
};

// TEST_P needs a fixture that also carries the parameter; keeping it in a derived class leaves the
// other tests here free of one.
class cPlayoutEventsLiveTest : public cPlayoutEventsTest, public ::testing::WithParamInterface<cLiveCase> {};

TEST_P(cPlayoutEventsLiveTest, LiveDataIsOneEventPerModuleOnAir) {
  const auto& c = GetParam();
  m_pStreamer->set_Platform(c.sPlatform);
  Cue({START, TICK, TICK}, false);
  cSegmentedProduction::WriteLiveData(m_dir.Path(), "live", 100, 1);
  m_pStreamer->PlayContent(kId, false);
  WaitForSleepingSender();
  // Sent while the thread sleeps towards 2000 ms, so the live data meets the slot of module 1 and
  // module 0 is already out.
  m_pStreamer->SendLiveData(kId, m_dir.Text() + "\\", "live");
  PlayThrough(2);
  const auto aModules = m_pObserver->Modules();
  ASSERT_EQ(aModules.size(), 3u);
  EXPECT_EQ(aModules[1].eKind, c.eKind);
  EXPECT_EQ(aModules[1].nDataModule, c.nModule);
  EXPECT_EQ(aModules[1].bLiveData, c.bLive);
  EXPECT_EQ(aModules[1].eTrigger, eTriggerType_TICK);
  EXPECT_EQ(MsOf(aModules[1].dtDue), 2000);
  // The end of the live file is found in the next cycle, which sends its own module.
  EXPECT_EQ(aModules[2].eKind, eModuleKind_DATA);
  EXPECT_EQ(aModules[2].nDataModule, 2);
  EXPECT_FALSE(aModules[2].bLiveData);
  // Events count modules on air, not calls of the callback: "SA" gives 3 + 2 = 5 hand-overs for
  // three events.
  EXPECT_EQ(m_capture.Count(), c.nHandOvers + 2);
}

INSTANTIATE_TEST_SUITE_P(Platforms, cPlayoutEventsLiveTest,
                         ::testing::Values(cLiveCase{"motorola", eModuleKind_LIVE_DATA, -1, true, 1},
                                           cLiveCase{"SA", eModuleKind_DATA, 1, true, 3},
                                           cLiveCase{"other", eModuleKind_DATA, 1, false, 1}));

TEST_F(cPlayoutEventsTest, AStoppedPlayEndsOnceWithNoModuleAfterStopReturned) {
  Cue({START, TICK, TICK, TICK}, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  m_pStreamer->StopContent(kId);
  // Read without waiting: once StopContent has returned, the end must already be recorded and no
  // module may follow it.
  const auto aEvents = m_pObserver->Events();
  ASSERT_FALSE(aEvents.empty());
  EXPECT_EQ(aEvents.back().type, eType::eEnded);
  EXPECT_EQ(aEvents.back().nValue, ePlayEnd_STOPPED);
  EXPECT_EQ(m_pObserver->Count(eType::eEnded), 1u);
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 2u);
}

TEST_F(cPlayoutEventsTest, AFailedPlayReportsTheLoggedKindAndMessage) {
  Cue({START, TICK, TICK, TICK}, false);
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  // Module 2 is already waiting for its slot, so the skip counts from module 3: four modules back
  // is -1, before the start of the data, and the play fails.
  m_pStreamer->Skip(kId, -8000);
  Quantum();
  WaitForEvents(eType::eEnded, 1);
  const auto aEnded = m_pObserver->Of(eType::eEnded);
  ASSERT_EQ(aEnded.size(), 1u);
  EXPECT_EQ(aEnded[0].nValue, ePlayEnd_FAILED);
  const auto aFailures = m_pLogger->MessagesAt(1);
  ASSERT_EQ(aFailures.size(), 1u);
  // The event carries the same text as the log line, without the prefix that names the thread
  // procedure.
  EXPECT_EQ("SendDataThreadProc failed with " + aEnded[0].sFailure, aFailures[0]);
  // Stopping a play that has already failed must not report a second end.
  m_pStreamer->StopContent(kId);
  EXPECT_EQ(m_pObserver->Count(eType::eEnded), 1u);
}

// The send hook lets modules 0 and 1 through and then blocks inside module 2, so that StopContent
// meets a thread that can't finish in time.
TEST_F(cPlayoutEventsTest, AThreadThatOutlivesItsStopStillEndsOnceAndSendsNoEvent) {
  Cue({START, TICK, TICK, TICK}, false);
  std::mutex mutex;
  std::condition_variable cv;
  bool bBlock = false;
  bool bOpen = false;
  std::atomic<bool> bInside{false};
  // The hook runs on the send thread. cv.wait gives the mutex up while it blocks, which lets the
  // test set bOpen; bInside is atomic because the test polls it without the mutex.
  m_pStreamer->m_onSend = [&](std::span<const uint8_t>) {
    std::unique_lock lock(mutex);
    if (!bBlock) return;
    bInside = true;
    cv.wait(lock, [&] { return bOpen; });
  };
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  {
    std::scoped_lock lock(mutex);
    bBlock = true;
  }
  m_pClock->Advance(2000ms);
  ASSERT_TRUE(WaitUntil([&] { return bInside.load(); }));
  // StopContent gives up after its real-time limit and leaves the thread in the back end.
  m_pStreamer->StopContent(kId);
  // The end is reported by the send thread itself, so none can have come while that thread is
  // still blocked.
  EXPECT_EQ(m_pObserver->Count(eType::eEnded), 0u);
  {
    std::scoped_lock lock(mutex);
    bOpen = true;
  }
  cv.notify_all();
  // The hook refers to the mutex and flags of this function, so the thread has to be finished with
  // them before the test returns.
  WaitForEvents(eType::eEnded, 1);
  // Modules 0 and 1 went out; module 2 was cut short by the stop.
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 2u);
  EXPECT_EQ(m_capture.Count(), 2u);
  EXPECT_EQ(m_pObserver->Events().back().nValue, ePlayEnd_STOPPED);
}

TEST_F(cPlayoutEventsTest, AThrowingObserverLosesThatEventOnly) {
  Cue({START, TICK, TICK, TICK}, false);
  // One exception derived from std::exception and one plain int: both must be stopped at the
  // streamer, or the send thread would not reach modules 2 and 3.
  m_pObserver->OnEvent([](const cEvent& event) {
    if (event.type == eType::eModule && event.module.nDataModule == 1) throw std::runtime_error("observer");
    if (event.type == eType::eModule && event.module.nDataModule == 2) throw 42;
  });
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(3);
  m_pClock->Advance(2000ms);
  WaitForEvents(eType::eEnded, 1);
  EXPECT_EQ(m_capture.Count(), 4u);
  // All four are counted although two handlers threw, so the recorder had stored those events
  // before it called the handler.
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 4u);
  EXPECT_EQ(m_pObserver->Events().back().nValue, ePlayEnd_END_OF_DATA);
  EXPECT_TRUE(m_pLogger->MessagesAt(1).empty());
}

// An observer may call any public operation from a send-thread event, its own play's stop included.
TEST_F(cPlayoutEventsTest, AnObserverMayStopThePlayFromItsOwnEvent) {
  Cue({START, TICK, TICK, TICK}, false);
  // These calls run on the send thread, inside the event of module 1. StopContent cannot wait here
  // for the thread it runs on, so it returns first and the end follows later, which is why the
  // test waits for it.
  m_pObserver->OnEvent([&](const cEvent& event) {
    if (event.type != eType::eModule || event.module.nDataModule != 1) return;
    EXPECT_TRUE(m_pStreamer->get_IsPlaying());
    m_pStreamer->Skip(kId, 2000);
    m_pStreamer->set_Observer(m_pObserver);
    m_pStreamer->StopContent(kId);
  });
  m_pStreamer->PlayContent(kId, false);
  Quantum();
  WaitForEvents(eType::eEnded, 1);
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 2u);
  EXPECT_EQ(m_pObserver->Events().back().nValue, ePlayEnd_STOPPED);
  EXPECT_EQ(m_capture.Count(), 2u);
  // The streamer plays again afterwards.
  m_pObserver->OnEvent(nullptr);
  m_pStreamer->CueContent(kId);
  m_pStreamer->PlayContent(kId, false);
  // The third module event overall: two from the stopped play and module 0 of the new one.
  WaitForEvents(eType::eModule, 3);
}

TEST_F(cPlayoutEventsTest, AnObserverMayPauseLiveFromTheSendThread) {
  Cue(cSegmentedProduction::SegmentCommands(3, 5), true);
  m_pObserver->OnEvent([&](const cEvent& event) {
    // The check for eModuleKind_DATA is needed: the live pause repeats module number 1, and
    // without the check its event would call Pause again.
    if (event.type == eType::eModule && event.module.eKind == eModuleKind_DATA && event.module.nDataModule == 1)
      m_pStreamer->Pause(true);
    if (event.type == eType::eHeld) m_pStreamer->Resume();
  });
  m_pStreamer->PlayContent(kId, false);
  Quantum();
  WaitForEvents(eType::eModule, 3);
  Quantum();
  WaitForEvents(eType::eModule, 5);
  // Module 2 does not appear as data because the live resume was made from it; the play goes on
  // with module 3.
  EXPECT_EQ(Aired(), (std::vector<cAired>{{eModuleKind_DATA, 0, START},
                                          {eModuleKind_DATA, 1, TICK},
                                          {eModuleKind_LIVE_PAUSE, 1, PAUSE},
                                          {eModuleKind_LIVE_RESUME, 2, RESUME},
                                          {eModuleKind_DATA, 3, TICK}}));
}

TEST_F(cPlayoutEventsTest, AReplacedOrRemovedObserverGetsNoFurtherEvent) {
  Cue({START, TICK, TICK, TICK}, false);
  auto pSecond = std::make_shared<cRecordingObserver>();
  m_pStreamer->PlayContent(kId, false);
  PlayThrough(1);
  // The send thread sleeps between two modules here, so the change falls cleanly: modules 0 and 1
  // belong to the first observer, module 2 to the second and module 3 to nobody.
  m_pStreamer->set_Observer(pSecond);
  EXPECT_EQ(m_pStreamer->get_Observer(), pSecond);
  PlayThrough(1);
  m_pStreamer->set_Observer(nullptr);
  PlayThrough(1);
  EXPECT_EQ(m_pObserver->Count(eType::eModule), 2u);
  EXPECT_EQ(pSecond->Count(eType::eModule), 1u);
  EXPECT_EQ(m_capture.Count(), 4u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
