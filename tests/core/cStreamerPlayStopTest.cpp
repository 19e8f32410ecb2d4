/*
 * Checks how one streamer starts, stops and restarts plays: which calls are refused and with what
 * text, which modules go out when, and what a stop leaves behind. A test prepares playtimes, plays
 * one, moves the simulated clock and compares sent() with a list of times and module bytes. A play
 * occupies the streamer from PlayContent until StopContent, even after its data has run out, so
 * one play is stopped before the next starts. Times count from one base for the whole test, and
 * modules are 2000 ms apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "Streamer/platform/errors.h"
#include "tests/support/cPlayHarness.h"
#include "tests/support/cTestStreamer.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;
using tSent = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

// A thread that is stopped logs this twice, and one that reaches the end of its data does not log
// it; the counts in the tests rest on this.
const std::string kShuttingDown = "SendDataThreadProc shutting down.";

std::string finished(int32_t nPlaytimeId) {
  return "Finished sending all data for playtime " + std::to_string(nPlaytimeId);
}

// Runs the call and checks that it raises tError with exactly this message.
template <typename tError, typename tCall>
void expectError(tCall call, const std::string& sMessage) {
  // A call that returns, an error of another kind and a wrong text each give their own failure.
  // The tError handler comes first because the std::exception one could catch it too. Comparing
  // what() with a std::string compares the text, not pointers.
  try {
    call();
    ADD_FAILURE() << "no error; expected: " << sMessage;
  } catch (const tError& error) {
    EXPECT_EQ(error.what(), sMessage);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "wrong error kind: " << error.what();
  }
}

class cStreamerPlayStopTest : public cPlayHarness {};

TEST_F(cStreamerPlayStopTest, PlayContentChecksThatNothingPlaysThenThatThePlaytimeIsCued) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  // Playtime 3 is cued and could be played, so its refusal below comes from the playing check
  // alone.
  prepare(s, 3, ".mpeg");
  s.SetContentDirectory(2, folder(2).string());  // known, never cued
  m_pLogger->Clear();

  expectError<cArgumentError>([&] { s.PlayContent(9, false); }, "Playtime 9 not cued!");
  expectError<cArgumentError>([&] { s.PlayContent(2, false); }, "Playtime 2 not cued!");
  EXPECT_TRUE(m_pLogger->Messages().empty());
  EXPECT_FALSE(s.currentProduction());
  EXPECT_FALSE(s.get_IsPlaying());

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, "Playing playtime ID 1..."));
  const size_t nLines = m_pLogger->Messages().size();

  // The playing check comes first, whatever the other playtime is.
  expectError<cArgumentError>([&] { s.PlayContent(3, false); },
                              "Attempted to play playtime 3 when playtime 1 was already playing!");
  // Playtime 9 is not even cued, yet the text is that of the playing check. The true passed here
  // must not pause the running play either, hence the RUNNING check below.
  expectError<cArgumentError>([&] { s.PlayContent(9, true); },
                              "Attempted to play playtime 9 when playtime 1 was already playing!");
  expectError<cArgumentError>([&] { s.PlayContent(1, false); },
                              "Attempted to play playtime 1 when playtime 1 was already playing!");
  EXPECT_EQ(m_pLogger->Messages().size(), nLines);
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_RUNNING);

  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  const tSent expected = {{0, aModules[0]}, {2000, aModules[1]}};
  EXPECT_EQ(sent(), expected);
  s.StopContent(1);
}

TEST_F(cStreamerPlayStopTest, PlayAfterTheEndOfDataIsRefusedUntilStopContent) {
  cTestStreamer s;
  connect(s);
  prepare(s, 1, ".mpeg", cProductionSpec().Modules(2));
  const auto aModules2 = prepare(s, 2, ".mpeg", cProductionSpec().Modules(2));
  s.PlayContent(1, false);
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_FALSE(s.IsPaused());

  // The thread has ended and get_IsPlaying is false, but playtime 1 keeps the streamer until
  // StopContent.
  expectError<cArgumentError>([&] { s.PlayContent(2, false); },
                              "Attempted to play playtime 2 when playtime 1 was already playing!");
  m_pLogger->Clear();
  s.StopContent(1);
  // Just two lines: the thread ended by itself, so there is none to shut down, unlike the stop in
  // the middle of a play in the next test.
  const std::vector<std::string> asStop = {"Stopping playtime ID 1...", "Playtime ID 1 stopped."};
  EXPECT_EQ(m_pLogger->Messages(), asStop);
  m_capture.Clear();

  s.PlayContent(2, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  ASSERT_EQ(m_capture.Count(), 1u);
  EXPECT_EQ(m_capture.Bytes()[0], aModules2[0]);
  s.StopContent(2);
}

TEST_F(cStreamerPlayStopTest, StopContentChecksThePlaytimeAndDeletesItsDirectoryWhenAsked) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  expectError<cInvalidOperationError>([&] { s.StopContent(1); }, "No content playing!");

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  const size_t nLines = m_pLogger->Messages().size();
  // A stop for the wrong playtime must leave the running one alone, so module 1 still goes out
  // after the next 2000 ms.
  expectError<cArgumentError>([&] { s.StopContent(2); }, "Attempted to stop playtime 2 when playtime 1 was active!");
  EXPECT_EQ(m_pLogger->Messages().size(), nLines);
  EXPECT_TRUE(s.get_IsPlaying());
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  EXPECT_EQ(m_capture.Count(), 2u);

  // Set while the play is already running, and still in time for its stop to delete the directory.
  s.set_DeleteExpiredProdFlag(true);
  m_pLogger->Clear();
  s.StopContent(1);

  // The thread's two lines stand between the stop's own, so the playtime is reported as stopped
  // after its thread has shut down.
  const std::vector<std::string> asStop = {"Stopping playtime ID 1...", kShuttingDown, kShuttingDown,
                                           "Playtime ID 1 stopped."};
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_INFO), asStop);
  EXPECT_FALSE(std::filesystem::exists(folder(1)));
  EXPECT_TRUE(std::filesystem::exists(m_dir.Path()));
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_STOPPED);
  EXPECT_FALSE(s.currentProduction());
  EXPECT_FALSE(s.get_IsPlaying());
  // Deleting the directory does not remove the cue, so IsCued says nothing about whether the files
  // still exist.
  EXPECT_TRUE(s.IsCued(1));
  expectError<cInvalidOperationError>([&] { s.StopContent(1); }, "No content playing!");
}

TEST_F(cStreamerPlayStopTest, PlayAfterStopStartsTheDataOverOnANewSchedule) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  const auto aModules2 = prepare(s, 2, ".mpeg");
  // Counted after both playtimes are prepared, so the comparison at the end shows whether the
  // plays closed what they opened.
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  s.StopContent(1);
  EXPECT_TRUE(std::filesystem::exists(folder(1)));  // DeleteExpiredProdFlag is false
  // The second play starts at 2000 + 700 = 2700 ms and sends module 1 at 4700; the third starts
  // right there. Each counts its steps from its own start and not from that of the first play.
  m_pClock->Advance(700ms);
  s.PlayContent(1, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  s.StopContent(1);
  s.PlayContent(2, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  s.StopContent(2);

  const tSent expected = {{0, aModules[0]},    {2000, aModules[1]}, {2700, aModules[0]},
                          {4700, aModules[1]}, {4700, aModules2[0]}, {6700, aModules2[1]}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 6u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

// A restart goes on at a module of the data on a schedule of its own; a first module past the end
// is a play of no modules, and a negative one is refused before anything changes.
TEST_F(cStreamerPlayStopTest, PlayContentFromStartsAtTheGivenDataModule) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  // With three modules at least two remain from module 1 on, so the step between them is checked
  // as well as the start.
  ASSERT_GE(aModules.size(), 3u);

  expectError<cArgumentError>([&] { s.PlayContentFrom(1, false, -1); }, "The first data module -1 is negative!");
  EXPECT_FALSE(s.get_IsPlaying());

  m_pClock->Advance(300ms);
  s.PlayContentFrom(1, false, 1);
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  tSent expected;
  // Module 1 leaves at 300 ms, the time of the call, and module 2 at 300 + 2000 = 2300.
  for (size_t i = 1; i < aModules.size(); ++i) expected.emplace_back(300 + 2000 * int64_t(i - 1), aModules[i]);
  EXPECT_EQ(sent(), expected);
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, finished(1)));
  s.StopContent(1);

  m_capture.Clear();
  // The start past the end is accepted and the thread ends without sending, but the play must
  // still be stopped like one that ran out of data.
  s.PlayContentFrom(1, false, static_cast<int64_t>(aModules.size()) + 5);
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  EXPECT_TRUE(sent().empty());
  s.StopContent(1);
}

// A play that goes on from another keeps its grid: the first module waits for the instant given
// (an instant already past starts at once), and a stop during that wait ends the play quietly.
TEST_F(cStreamerPlayStopTest, PlayContentFromWaitsForTheFirstModulesOwnSlot) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  ASSERT_GE(aModules.size(), 3u);

  // The first module is due 1500 ms after the call, so module 1 leaves at 1500 and module 2 at
  // 3500.
  s.PlayContentFrom(1, false, 1, m_pClock->Now() + 1500ms);
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  tSent expected;
  for (size_t i = 1; i < aModules.size(); ++i) expected.emplace_back(1500 + 2000 * int64_t(i - 1), aModules[i]);
  EXPECT_EQ(sent(), expected);
  s.StopContent(1);

  m_capture.Clear();
  const int64_t nPastMs = msSince(m_dtBase, m_pClock->Now());
  // Starting at the last module leaves one to send. It is stamped with the present time, nPastMs,
  // and not with the instant 700 ms before it.
  s.PlayContentFrom(1, false, static_cast<int64_t>(aModules.size()) - 1, m_pClock->Now() - 700ms);
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  EXPECT_EQ(sent(), (tSent{{nPastMs, aModules.back()}}));
  s.StopContent(1);

  m_capture.Clear();
  s.PlayContentFrom(1, false, 0, m_pClock->Now() + 60000ms);
  // Makes sure that the thread is in its 60 s sleep, so that the stop has to wake it; the clock
  // does not move again.
  ASSERT_TRUE(m_pClock->WaitForSleepers(1, std::chrono::seconds(20)));
  s.StopContent(1);
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_TRUE(sent().empty());
}

TEST_F(cStreamerPlayStopTest, StopGivesUpAfterTwoSecondsAndTheLateThreadNeverActsAgain) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  const auto aModules2 = prepare(s, 2, ".mpeg");
  // The second send of the first play blocks in the back end until the test lets it go.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> nSends{0};
  s.m_onSend = [&](std::span<const uint8_t>) {
    // fetch_add returns the count before this send: 0 lets module 0 pass, 1 blocks the next, and
    // from 2 on the second play passes. The promise is thus set once; setting it twice would
    // throw.
    if (nSends.fetch_add(1) != 1) return;
    entered.set_value();
    released.wait();
  };
  const size_t nFiles = openFileDescriptorCount();
  s.PlayContent(1, false);
  ASSERT_TRUE(m_pClock->WaitForSleepers(1, 20s));
  m_pClock->Advance(2000ms);
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

  const auto dtStopStart = std::chrono::steady_clock::now();
  s.StopContent(1);
  const auto stopTook = std::chrono::steady_clock::now() - dtStopStart;

  // The stop waits in real time while the simulated clock stays at 2000 ms, which is why the next
  // play's module 0 is stamped 2000.
  EXPECT_GE(stopTook, 1990ms);
  EXPECT_LT(stopTook, 15s);
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, "Playtime ID 1 stopped."));
  EXPECT_FALSE(s.currentProduction());
  EXPECT_FALSE(s.get_IsPlaying());
  // No such line yet: the old thread is still inside its send when StopContent returns.
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 0u);

  s.PlayContent(2, false);
  ASSERT_TRUE(m_capture.WaitForCount(2));
  // The old thread is let go while the second play runs, so anything it did to the streamer's
  // state would show in the checks that follow.
  release.set_value();
  ASSERT_TRUE(m_pLogger->WaitFor(kShuttingDown, 2));

  // The late thread's module never went out and the new play's state is its own.
  const tSent expectedSoFar = {{0, aModules[0]}, {2000, aModules2[0]}};
  EXPECT_EQ(sent(), expectedSoFar);
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_RUNNING);
  EXPECT_TRUE(s.get_IsPlaying());
  ASSERT_TRUE(runToEnd(*m_pClock, s));
  const tSent expected = {{0, aModules[0]},     {2000, aModules2[0]}, {4000, aModules2[1]},
                          {6000, aModules2[2]}, {8000, aModules2[3]}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(m_pLogger->Count(finished(1)), 0u);
  EXPECT_EQ(m_pLogger->Count(finished(2)), 1u);
  // Both lines belong to the late thread; the second play reached its end and logged finished(2)
  // instead.
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 2u);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size(), 0u);
  s.StopContent(2);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

TEST_F(cStreamerPlayStopTest, SkipWhileNothingPlaysIsKeptForTheNextThreadAndStopDropsIt) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg", cProductionSpec().Modules(6));
  // Nothing is checked: not the playtime, not whether anything plays.
  s.Skip(7, 4000);
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, "Skip request:  Playtime ID: 7; Skip Time (ms): 4000"));
  EXPECT_EQ(s.m_nSkipTimeMs.load(), 4000);

  s.PlayContent(1, false);
  // The 4000 ms kept from before the play make two modules of 2000. Module 0 still goes out,
  // modules 1 and 2 are passed over, and module 3 takes the slot at 2000.
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  // The thread sleeps and the clock stands still, so this request is still pending when the stop
  // resets it to 0. The second play therefore sends module 1 after module 0.
  s.Skip(1, 2000);
  s.StopContent(1);
  EXPECT_EQ(s.m_nSkipTimeMs.load(), 0);
  s.PlayContent(1, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  s.StopContent(1);

  const tSent expected = {{0, aModules[0]}, {2000, aModules[3]}, {2000, aModules[0]}, {4000, aModules[1]}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(m_pLogger->Count("Skipping 2 modules"), 1u);
  EXPECT_EQ(m_pLogger->Count("Skipping 1 modules"), 0u);
}

TEST_F(cStreamerPlayStopTest, SendLiveDataNamesTheItemFilesAndChecksThePlaytime) {
  cTestStreamer s;
  connect(s);
  prepare(s, 1, ".mpeg");
  expectError<cInvalidOperationError>([&] { s.SendLiveData(1, "C:\\live\\", "news"); }, "No content playing!");

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  const size_t nLines = m_pLogger->Messages().size();
  expectError<cArgumentError>([&] { s.SendLiveData(2, "C:\\live\\", "news"); },
                              "Attempted to send live data for playtime 2 when playtime 1 was active!");
  // The thread sleeps, so the items stay in the queue for the test to read.
  s.SendLiveData(1, "C:\\live\\", "news");
  // Folder and item name are joined as given, with no separator added: "/srv/live" and "news" make
  // "/srv/livenews.config.mpeg". The caller has to end the folder with one, as the call above
  // does.
  s.SendLiveData(1, "/srv/live", "news");
  EXPECT_EQ(m_pLogger->Messages().size(), nLines);
  ASSERT_EQ(s.m_qDynamicDataItems.Count(), 2u);
  const auto first = s.m_qDynamicDataItems.TryDequeue();
  const auto second = s.m_qDynamicDataItems.TryDequeue();
  EXPECT_EQ(first->get_ConfigFileName(), "C:\\live\\news.config.mpeg");
  EXPECT_EQ(first->get_DataFileName(), "C:\\live\\news.modules.mpeg");
  EXPECT_EQ(second->get_ConfigFileName(), "/srv/livenews.config.mpeg");
  EXPECT_EQ(second->get_DataFileName(), "/srv/livenews.modules.mpeg");

  // An item that the stopped thread never took is taken by the next play's thread.
  const auto liveFolder = m_dir.Path() / "live";
  std::filesystem::create_directories(liveFolder);
  writeBytes(liveFolder / "news.modules.mpeg", std::vector<uint8_t>(4, 0x44));
  s.SendLiveData(1, liveFolder.string() + "\\", "news");
  s.StopContent(1);
  // Unlike a pending skip, a queued item survives the stop.
  EXPECT_EQ(s.m_qDynamicDataItems.Count(), 1u);
  s.PlayContent(1, false);
  // The clock does not move here, so the new thread takes the item in its first round, before it
  // sleeps.
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO,
                                  "Sending dynamic data (" + liveFolder.string() + "\\news.config.mpeg)"));
  EXPECT_EQ(s.m_qDynamicDataItems.Count(), 0u);
  s.StopContent(1);
}

TEST_F(cStreamerPlayStopTest, IsPlayingAndIsPausedFollowThePlay) {
  cTestStreamer s;
  connect(s);
  prepare(s, 1, ".mpeg");
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_FALSE(s.IsPaused());

  s.PlayContent(1, false);
  // True as soon as PlayContent returns, with no wait for the thread to get going.
  EXPECT_TRUE(s.get_IsPlaying());
  EXPECT_FALSE(s.IsPaused());
  s.StopContent(1);
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_FALSE(s.IsPaused());
  // The first play may or may not have sent its first module before the stop.
  const size_t nSentBeforePausedPlay = m_capture.Count();

  m_pLogger->Clear();
  s.PlayContent(1, true);
  EXPECT_TRUE(s.get_IsPlaying());
  EXPECT_TRUE(s.IsPaused());
  const auto asLines = m_pLogger->Messages();
  // The thread may have logged more by now, so the count is a minimum and just the first two lines
  // are compared.
  ASSERT_GE(asLines.size(), 2u);
  EXPECT_EQ(asLines[0], "Playing playtime ID 1...");
  EXPECT_EQ(asLines[1], "Pausing at 00:00:00...");
  // The thread must be waiting for the resume before the clock moves. The 10 s then cover five
  // module slots, and not one of them may send anything.
  ASSERT_TRUE(m_pLogger->WaitFor("we're in pause mode - wait for resume"));
  m_pClock->Advance(10s);
  EXPECT_EQ(m_capture.Count(), nSentBeforePausedPlay);
  s.StopContent(1);
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_FALSE(s.IsPaused());
}

TEST_F(cStreamerPlayStopTest, PlayAndStopOfThePlaybackControllerChangeNothing) {
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg");
  // Neither call may log or change the state of an idle streamer. During the play below they come
  // in the opposite order and again must leave no trace.
  s.Play();
  s.Stop();
  EXPECT_TRUE(m_pLogger->Messages().empty());
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_STOPPED);

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  const size_t nLines = m_pLogger->Messages().size();
  s.Stop();
  s.Play();
  EXPECT_EQ(m_pLogger->Messages().size(), nLines);
  EXPECT_TRUE(s.get_IsPlaying());
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_RUNNING);
  // Module 1 leaves on time at 2000 ms, so the two calls did not disturb the schedule either.
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));
  const tSent expected = {{0, aModules[0]}, {2000, aModules[1]}};
  EXPECT_EQ(sent(), expected);
  s.StopContent(1);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
