/*
 * Exercises the thread that sends a streamer's content: when modules leave, how skips move the
 * read position, how live blocks replace or join static modules, and how errors, stops and
 * destruction end the thread. A typical test connects a streamer to the harness, prepares content,
 * calls PlayContent and then moves the clock by hand. Since the thread sleeps on that clock, send
 * times compare to the exact millisecond. The evidence is the captured packets with their times,
 * the log lines, and the number of open file descriptors. The send thread calls m_onSend, so the
 * tests install that hook before PlayContent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Streamer/backends/cMpegHeaderInfo.h"
#include "Streamer/backends/cStreamerMpeg.h"
#include "tests/support/cPlayHarness.h"
#include "tests/support/cTestStreamer.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;
using tSent = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

// Matched whole against the log, so these texts have to follow the streamer's wording letter for
// letter.
const std::string kStarted = "SendDataThreadProc started...";
// Its count tells where a stop landed: 2 inside a send cycle or the wait for resume, 1 once the
// cycles are over, 0 when the thread was held on its start line, failed, or had already ended.
const std::string kShuttingDown = "SendDataThreadProc shutting down.";
// Logged before the finish line, so a thread stopped while held on this line has not yet logged
// that it finished.
const std::string kEndOfData =
    "no more data to read from static file while we are not really waiitng for pause trigger";
// The kind of error, a colon and the message follow this prefix.
const std::string kFailedWith = "SendDataThreadProc failed with ";

// Expected once for a play that runs out of data, and not at all after a failure or a stop during
// the cycles.
std::string finished(int32_t nPlaytimeId) {
  return "Finished sending all data for playtime " + std::to_string(nPlaytimeId);
}

// The first argument is a copy, so the caller's vector stays as it was and `x = concat(x, y)`
// works.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives each item and block its own start value, so a mix-up shows in the comparison: item 0 block
// 1 of 4 bytes is C5 C6 C7 C8, item 1 block 0 is D0 D1 D2 D3. Sums above 255 wrap in the cast,
// which long blocks of 188 bytes rely on.
std::vector<uint8_t> liveBlock(int32_t nItem, int32_t nBlock, int32_t nSize) {
  std::vector<uint8_t> aBlock(static_cast<size_t>(nSize));
  for (size_t i = 0; i < aBlock.size(); ++i) aBlock[i] = static_cast<uint8_t>(0xC0 + nItem * 16 + nBlock * 5 + i);
  return aBlock;
}

// A file in the working folder, for live-data names without a folder; removed on destruction.
class cWorkingFolderFile {
public:
  cWorkingFolderFile(const std::string& sName, std::span<const uint8_t> aBytes) : m_sName(sName) {
    writeBytes(m_sName, aBytes);
  }
  // The error_code overload keeps a file that is already gone from throwing out of the destructor.
  ~cWorkingFolderFile() {
    std::error_code ec;
    std::filesystem::remove(m_sName, ec);
  }
  // A copy would remove the file while the other object still needs it.
  cWorkingFolderFile(const cWorkingFolderFile&) = delete;
  cWorkingFolderFile& operator=(const cWorkingFolderFile&) = delete;

private:
  std::string m_sName;
};

// The process ID keeps test processes that run side by side in one folder from touching each
// other's files.
std::string uniqueBaseName(const std::string& sWhat) {
  return "cSendLoopTest-" + sWhat + "-" + std::to_string(::getpid());
}

class cSendLoopTest : public cPlayHarness {};

// Schedule and end of data.

struct cScheduleCase {
  const char* sName;
  // Time each send takes on the test clock, in milliseconds; 0 installs no hook.
  int32_t nSendMs;
  // Bytes after the third module, too few to make another one.
  size_t nTrailingBytes;
  // One capture time per module; the test reads indexes 0 to 2, so a case needs three.
  std::vector<int64_t> anTimes;
  std::vector<std::string> asPacing;
};

class cSendLoopScheduleTest : public cPlayHarness, public ::testing::WithParamInterface<cScheduleCase> {};

// Each sleep is measured from the start of the play, not from the last send. After n modules the
// next is due at n * 2000 ms, so a send of 500 ms leaves 2000 - 500 = 1500 ms to sleep and the
// packets stay 2000 ms apart.
TEST_P(cSendLoopScheduleTest, ModulesLeaveOnTheAbsoluteScheduleUntilTheDataEnds) {
  const cScheduleCase& c = GetParam();
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg", cProductionSpec().Modules(3).Trailing(c.nTrailingBytes));
  // The hook runs before the packet is captured, which is why a send of 500 ms is recorded at 500
  // and not at 0.
  if (c.nSendMs > 0) s.m_onSend = [&s, nMs = c.nSendMs](std::span<const uint8_t>) { s.Sleep(nMs); };
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  // Once the thread is asleep its file is open and nothing moves, so the descriptor count below is
  // stable.
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  // The static data file stays open across the sleeps of the play.
  EXPECT_EQ(openFileDescriptorCount(), nFiles + 1);
  ASSERT_TRUE(runToEnd(*m_pClock, s));

  const tSent expected = {{c.anTimes[0], aModules[0]}, {c.anTimes[1], aModules[1]}, {c.anTimes[2], aModules[2]}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_DETAIL), c.asPacing);
  // The complete INFO log in order: an extra line fails the test just as a missing one does.
  const std::vector<std::string> asInfo = {"Playing playtime ID 1...", kStarted, kEndOfData, finished(1)};
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_INFO), asInfo);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size(), 0u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
  // The end of data ends the thread only: the play stays current and RUNNING.
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_TRUE(s.currentProduction());
  EXPECT_EQ(s.pauseState().get_State(), cStreamer::eStreamerStreamState_RUNNING);
}

// In the 2500 ms case the thread falls further behind with each module: 2000 - 2500 = -500, 4000 -
// 5000 = -1000, 6000 - 7500 = -1500. A negative value means no sleep, so the sends follow each
// other directly.
INSTANTIATE_TEST_SUITE_P(
    Sends, cSendLoopScheduleTest,
    ::testing::Values(
        cScheduleCase{"InstantSend",
                      0,
                      0,
                      {0, 2000, 4000},
                      {"Time: 00:00:00 sleepBetweenModules = 2000", "Time: 00:00:02 sleepBetweenModules = 2000",
                       "Time: 00:00:04 sleepBetweenModules = 2000"}},
        cScheduleCase{"TrailingBytesAreNotSent",
                      0,
                      5,
                      {0, 2000, 4000},
                      {"Time: 00:00:00 sleepBetweenModules = 2000", "Time: 00:00:02 sleepBetweenModules = 2000",
                       "Time: 00:00:04 sleepBetweenModules = 2000"}},
        cScheduleCase{"SendOf500MsIsAbsorbed",
                      500,
                      0,
                      {500, 2500, 4500},
                      {"Time: 00:00:00.5000000 sleepBetweenModules = 1500",
                       "Time: 00:00:02.5000000 sleepBetweenModules = 1500",
                       "Time: 00:00:04.5000000 sleepBetweenModules = 1500"}},
        cScheduleCase{"SendOf2500MsNeverSleeps",
                      2500,
                      3,
                      {2500, 5000, 7500},
                      {"Time: 00:00:02.5000000 sleepBetweenModules = -500",
                       "Time: 00:00:05 sleepBetweenModules = -1000",
                       "Time: 00:00:07.5000000 sleepBetweenModules = -1500"}}),
    [](const auto& info) { return std::string(info.param.sName); });

// Keeps only the last pacing line, so that a play of a million modules stays small.
class cLastPacingLineLogger : public IStreamerLogger {
public:
  // The send thread writes here while the test thread may be reading, hence the lock in all three
  // methods.
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    std::scoped_lock lock(m_mutex);
    if (eLevel == eStreamerLogLevel_DETAIL) m_sLast = sMessage;
    if (eLevel == eStreamerLogLevel_FAILURE) m_sFailure = sMessage;
  }
  std::string Last() const {
    std::scoped_lock lock(m_mutex);
    return m_sLast;
  }
  std::string Failure() const {
    std::scoped_lock lock(m_mutex);
    return m_sFailure;
  }

private:
  mutable std::mutex m_mutex;
  std::string m_sLast;
  std::string m_sFailure;
};

TEST_F(cSendLoopTest, PacingCountsPastTheInt32RangeOfMilliseconds) {
  // 1,073,742 modules of 2000 ms is the first count whose due time passes 2^31 ms (24.85 days).
  constexpr int32_t nFirstOverflow = 1'073'742;
  cTestStreamer s;
  s.set_Clock(m_pClock);
  auto pLogger = std::make_shared<cLastPacingLineLogger>();
  s.set_Logger(pLogger);
  std::atomic<int64_t> nPackets{0};
  // Counts the packets instead of storing them; the send thread writes the counter and the test
  // reads it.
  s.m_delegateSendPacketToOutput = [&](std::span<const uint8_t>) { nPackets.fetch_add(1); };
  std::filesystem::create_directories(folder(1));
  writeText(folder(1) / "1.config.mpeg", "transportModuleSize: 1\ncurrentDataTypeModuleSize: 1\n");
  // With modules of one byte the file holds nFirstOverflow + 2 of them, so data is left when the
  // expected sleep comes and the thread cannot simply have ended.
  writeBytes(folder(1) / "1.modules.mpeg", std::vector<uint8_t>(nFirstOverflow + 2, 0x5A));
  s.SetContentDirectory(1, folder(1).string());
  s.CueContent(1);
  // The first send lasts until one module before the due time of the first overflowing count,
  // so the thread sends back to back until exactly that count and must then sleep.
  std::atomic<bool> bFirst{true};
  // The clock then stands at 1,073,741 * 2000 ms. Every later due time up to that count has
  // passed, and the next one, 2,147,484,000 ms, lies 2000 ms ahead. In 32 bits that due time would
  // turn negative and the thread would not sleep.
  s.m_onSend = [&](std::span<const uint8_t>) {
    if (bFirst.exchange(false)) m_pClock->Advance(std::chrono::milliseconds(int64_t{nFirstOverflow - 1} * 2000));
  };

  s.PlayContent(1, false);
  // The long limit allows for more than a million sends before the first sleep.
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s, 280s));

  // The wait above also returns when the thread has ended; one sleeper shows that it really
  // sleeps.
  EXPECT_EQ(m_pClock->get_Sleepers(), 1u);
  EXPECT_EQ(nPackets.load(), nFirstOverflow);
  // 2,147,482 seconds are 24 days and 20:31:22, and the line carries only the time of day.
  EXPECT_EQ(pLogger->Last(), "Time: 20:31:22 sleepBetweenModules = 2000");
  EXPECT_EQ(pLogger->Failure(), "");
  s.StopContent(1);
}

// Skips.

enum class eSkipOutcome { eSends, eFinishes, eFails };

struct cSkipCase {
  const char* sName;
  // Requests made during the same sleep; the streamer adds them up before it applies them.
  std::vector<int32_t> anSkipsMs;
  std::string sLog;
  eSkipOutcome eOutcome;
  // The next two modules after the skip, with their times.
  std::vector<std::pair<int64_t, int32_t>> aNext;
};

class cSendLoopSkipTest : public cPlayHarness, public ::testing::WithParamInterface<cSkipCase> {};

// The skip is rounded up to whole modules, and the excess is added to the schedule as a delay.
// 4500 ms becomes 3 modules, 6000 - 4500 = 1500 ms too far. After module 3 the next would be
// module 4 at 8000, so it becomes module 7 at 9500, and the later modules keep that shift.
TEST_P(cSendLoopSkipTest, SeeksWholeModulesAndDelaysTheScheduleByTheRest) {
  const cSkipCase& c = GetParam();
  cTestStreamer s;
  connect(s);
  const auto aModules = prepare(s, 1, ".mpeg", cProductionSpec().Modules(12));
  const size_t nFiles = openFileDescriptorCount();
  s.PlayContent(1, false);
  // Modules 0 to 2 out; the skip asked for in the sleep after module 2 is applied after module 3.
  ASSERT_TRUE(advanceBy(*m_pClock, s, 4000));
  for (int32_t nSkip : c.anSkipsMs) s.Skip(1, nSkip);
  tSent expected = {{0, aModules[0]}, {2000, aModules[1]}, {4000, aModules[2]}, {6000, aModules[3]}};

  if (c.eOutcome == eSkipOutcome::eSends) {
    // The clock already stands at 4000, so only the difference is advanced: 11500 - 4000 = 7500
    // for Forward4500.
    ASSERT_TRUE(advanceBy(*m_pClock, s, c.aNext.back().first - 4000));
    for (const auto& [nAt, nModule] : c.aNext) expected.emplace_back(nAt, aModules[static_cast<size_t>(nModule)]);
    EXPECT_EQ(sent(), expected);
    s.StopContent(1);
  } else {
    // No further module is expected: the thread has to end by itself, through the end of data or
    // an error.
    ASSERT_TRUE(runToEnd(*m_pClock, s));
    EXPECT_EQ(sent(), expected);
  }

  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, c.sLog)) << c.sLog;
  const auto asFailures = m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE);
  if (c.eOutcome == eSkipOutcome::eFails) {
    ASSERT_EQ(asFailures.size(), 1u);
    // Only the kind of error is compared; the text after it is left open.
    EXPECT_EQ(asFailures[0].rfind(kFailedWith + "cIOError: ", 0), 0u) << asFailures[0];
  } else {
    EXPECT_EQ(asFailures.size(), 0u);
  }
  // A stopped play and a failed one must both lack the finish line.
  EXPECT_EQ(m_pLogger->Count(finished(1)), c.eOutcome == eSkipOutcome::eFinishes ? 1u : 0u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

// Rounding up holds for negative skips too: -4500 ms gives -2 modules and -4000 + 4500 = 500 ms of
// delay, and -1500 ms gives 0 modules and 1500 ms. Seen from module 4, a skip of 20 lands at 24,
// beyond the 12 modules, and ends the play normally, while -5 lands at -1 and is an error.
INSTANTIATE_TEST_SUITE_P(
    Skips, cSendLoopSkipTest,
    ::testing::Values(
        cSkipCase{"Forward4500", {4500}, "Skipping 3 modules; Sleeping for 1500 milliseconds.", eSkipOutcome::eSends,
                  {{9500, 7}, {11500, 8}}},
        cSkipCase{"Forward4000", {4000}, "Skipping 2 modules", eSkipOutcome::eSends, {{8000, 6}, {10000, 7}}},
        cSkipCase{"Back4000", {-4000}, "Rewinding -2 modules", eSkipOutcome::eSends, {{8000, 2}, {10000, 3}}},
        cSkipCase{"Back4500", {-4500}, "Skipping -2 modules; Sleeping for 500 milliseconds.", eSkipOutcome::eSends,
                  {{8500, 2}, {10500, 3}}},
        cSkipCase{"Back1500", {-1500}, "Skipping 0 modules; Sleeping for 1500 milliseconds.", eSkipOutcome::eSends,
                  {{9500, 4}, {11500, 5}}},
        cSkipCase{"TwoSkipsAddUp", {700, -200}, "Skipping 1 modules; Sleeping for 1500 milliseconds.",
                  eSkipOutcome::eSends, {{9500, 5}, {11500, 6}}},
        cSkipCase{"PastTheEndFinishes", {40000}, "Skipping 20 modules", eSkipOutcome::eFinishes, {}},
        cSkipCase{"BeforeTheStartFails", {-10000}, "Rewinding -5 modules", eSkipOutcome::eFails, {}}),
    [](const auto& info) { return std::string(info.param.sName); });

TEST_F(cSendLoopTest, SkipSeeksPastTwoGigabytes) {
  // 2148 modules of 1 MiB are more bytes than an int32 holds.
  constexpr int32_t nSize = 1 << 20;
  // 2148 * 1,048,576 = 2,252,341,248 bytes, above the int32 limit of 2,147,483,647. The skip in
  // milliseconds, 4,296,000, still fits.
  constexpr int32_t nSkipModules = 2148;
  cTestStreamer s;
  connect(s);
  std::filesystem::create_directories(folder(1));
  writeText(folder(1) / "1.config.mpeg", "transportModuleSize: 1048576\ncurrentDataTypeModuleSize: 1048576\n");
  const auto dataFile = folder(1) / "1.modules.mpeg";
  writeBytes(dataFile, {});
  // The three extra modules are number 0, the target 2149 and one behind it, so the play does not
  // reach the end of data.
  std::filesystem::resize_file(dataFile, uint64_t{nSkipModules + 3} * nSize);  // sparse
  {
    // Opening for reading and writing keeps the file's length; an output stream alone would
    // truncate it.
    std::fstream out(dataFile, std::ios::in | std::ios::out | std::ios::binary);
    // Only the two modules that will be sent get content. The rest reads as zeros, so a seek to a
    // wrong place shows up as a mismatch.
    for (int32_t k : {0, nSkipModules + 1}) {
      const auto aModule = moduleBytes(1, k, nSize);
      out.seekp(static_cast<std::streamoff>(int64_t{k} * nSize));
      out.write(reinterpret_cast<const char*>(aModule.data()), nSize);
    }
    ASSERT_TRUE(out.good());
  }
  s.SetContentDirectory(1, folder(1).string());
  s.CueContent(1);
  // Requested before the play and applied after module 0, when module 1 would be next: 1 + 2148 =
  // 2149.
  s.Skip(1, nSkipModules * 2000);

  s.PlayContent(1, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2000));

  const auto aSent = sent();
  ASSERT_EQ(aSent.size(), 2u);
  EXPECT_TRUE(aSent[0].second == moduleBytes(1, 0, nSize));
  EXPECT_TRUE(aSent[1].second == moduleBytes(1, nSkipModules + 1, nSize));
  EXPECT_TRUE(m_pLogger->Contains(eLevel::eStreamerLogLevel_INFO, "Skipping 2148 modules"));
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size(), 0u);
  s.StopContent(1);
}

// Live data.

// A test back end that records its merges; a merge in place lays the block over the start of
// the module.
class cMergingStreamer : public cTestStreamer {
public:
  // The sizes of the three spans passed to one merge, compared field by field with the expected
  // list.
  struct cMerge {
    bool bInPlace;
    size_t nCombined;
    size_t nStatic;
    size_t nDynamic;
    bool operator==(const cMerge&) const = default;
  };

  using cTestStreamer::cTestStreamer;
  // Stops the threads while m_mutex and m_aMerges still exist. Left to the base destructor, the
  // send thread could call mergeModules after these members are gone.
  ~cMergingStreamer() override { stopAllThreads(); }

  void mergeModules(std::span<uint8_t> cCombinedModule, std::span<const uint8_t> aStaticData,
                    std::span<const uint8_t> aDynamicData) override {
    // The merge is in place when the output starts at the same address as the static data.
    const bool bInPlace = cCombinedModule.data() == aStaticData.data();
    {
      // Held for the record only, not during the merge itself.
      std::scoped_lock lock(m_mutex);
      m_aMerges.push_back({bInPlace, cCombinedModule.size(), aStaticData.size(), aDynamicData.size()});
    }
    // A block of 4 bytes replaces the first 4 of the module's 8 and leaves the other 4 as they
    // were.
    if (bInPlace)
      std::copy(aDynamicData.begin(), aDynamicData.end(), cCombinedModule.begin());
    else
      cTestStreamer::mergeModules(cCombinedModule, aStaticData, aDynamicData);
  }

  std::vector<cMerge> Merges() const {
    std::scoped_lock lock(m_mutex);
    return m_aMerges;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<cMerge> m_aMerges;
};

enum class eLiveSent { eStatic, eBlock, eCombinedThrice, eBlockThrice, eMergedInPlace };

struct cChoiceCase {
  const char* sName;
  const char* sSuffix;
  std::optional<std::string> sPlatform;
  int32_t nDataType;
  eLiveSent eSent;
  // Expected lines at CONFIG level; empty where the block is dropped or merged in place.
  std::vector<std::string> asConfigLines;
  std::vector<cMergingStreamer::cMerge> aMerges;
};

class cSendLoopModuleChoiceTest : public cPlayHarness, public ::testing::WithParamInterface<cChoiceCase> {};

// Module 0 leaves at 0 before any live data is queued, the slot at 2000 shows what the platform
// makes of the block, and the slot at 4000 shows that the static data goes on with module 2.
TEST_P(cSendLoopModuleChoiceTest, LiveBlockIsMergedSentInsteadOrDropped) {
  const cChoiceCase& c = GetParam();
  cMergingStreamer s(c.sSuffix);
  connect(s);
  s.set_Platform(c.sPlatform);
  const auto aModules =
      prepare(s, 1, c.sSuffix, cProductionSpec().Modules(3).DataType(c.nDataType).DynamicSize(4));
  // The live file must hold exactly one block of the size the streamer reads: 4 bytes beside a
  // static module, 8 when the content is dynamic.
  const int32_t nBlock = c.nDataType == DYNAMIC && std::string(c.sSuffix) != ".trigmodwrap" ? 8 : 4;
  const auto aBlock = liveBlock(0, 0, nBlock);
  const auto liveFolder = m_dir.Path() / "live";
  std::filesystem::create_directories(liveFolder);
  writeBytes(liveFolder / (std::string("news.modules") + c.sSuffix), aBlock);
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  // Queued while the thread sleeps after module 0, so the cycle at 2000 is the first to see it.
  s.SendLiveData(1, liveFolder.string() + "\\", "news");
  ASSERT_TRUE(runToEnd(*m_pClock, s));

  tSent expected = {{0, aModules[0]}};
  const auto& m1 = aModules[1];
  switch (c.eSent) {
    case eLiveSent::eStatic: expected.emplace_back(2000, m1); break;
    case eLiveSent::eBlock: expected.emplace_back(2000, aBlock); break;
    // Each of the three packets is the 8 static bytes followed by the 4 live ones, 12 in all.
    case eLiveSent::eCombinedThrice:
      for (int i = 0; i < 3; ++i) expected.emplace_back(2000, concat(m1, aBlock));
      break;
    case eLiveSent::eBlockThrice:
      for (int i = 0; i < 3; ++i) expected.emplace_back(2000, aBlock);
      break;
    case eLiveSent::eMergedInPlace: {
      auto aMerged = m1;
      std::copy(aBlock.begin(), aBlock.end(), aMerged.begin());
      expected.emplace_back(2000, aMerged);
      break;
    }
  }
  // The three sends of "sa" count once: the next module is due one period later.
  expected.emplace_back(4000, aModules[2]);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_CONFIG), c.asConfigLines);
  EXPECT_EQ(s.Merges(), c.aMerges);
  // The end shows only at the read after the single block, in the cycle at 4000, which then sends
  // its static module.
  EXPECT_EQ(m_pLogger->Count("****end of file : True"), 1u);
  EXPECT_EQ(m_pLogger->Count(finished(1)), 1u);
  EXPECT_TRUE(std::filesystem::exists(liveFolder));  // DeleteExpiredProdFlag is false
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

const std::string kMotorolaLine = "Sending dynamic module now. (Motorola Platform)";
const std::string kSaLine = "merging dynamic and static module now.(SA Platform)";

// A platform that is unset, empty or unknown drops the block and the static module goes out.
// Platform names match in any case. With .trigmodwrap the platform plays no part: the block is
// merged in place whether it is unset or "motorola".
INSTANTIATE_TEST_SUITE_P(
    Platforms, cSendLoopModuleChoiceTest,
    ::testing::Values(
        cChoiceCase{"PlatformUnsetDrops", ".mpeg", std::nullopt, STATIC, eLiveSent::eStatic, {}, {}},
        cChoiceCase{"PlatformEmptyDrops", ".mpeg", "", STATIC, eLiveSent::eStatic, {}, {}},
        cChoiceCase{"OtherPlatformDrops", ".vbi", "opentv", STATIC, eLiveSent::eStatic, {}, {}},
        cChoiceCase{"MotorolaSendsTheBlock", ".mpeg", "motorola", STATIC, eLiveSent::eBlock, {kMotorolaLine}, {}},
        cChoiceCase{"MotorolaIgnoresCase", ".vbi", "Motorola", STATIC, eLiveSent::eBlock, {kMotorolaLine}, {}},
        cChoiceCase{"SaStaticSendsCombinedThrice", ".mpeg", "sa", STATIC, eLiveSent::eCombinedThrice, {kSaLine},
                    {{false, 12, 8, 4}}},
        cChoiceCase{"SaIgnoresCase", ".mpeg", "SA", STATIC, eLiveSent::eCombinedThrice, {kSaLine},
                    {{false, 12, 8, 4}}},
        cChoiceCase{"SaDynamicSendsBlockThrice", ".mpeg", "sa", DYNAMIC, eLiveSent::eBlockThrice, {kSaLine}, {}},
        cChoiceCase{"TrigmodwrapMergesInPlace", ".trigmodwrap", std::nullopt, STATIC, eLiveSent::eMergedInPlace, {},
                    {{true, 8, 8, 4}}},
        cChoiceCase{"TrigmodwrapIgnoresThePlatform", ".trigmodwrap", "motorola", STATIC, eLiveSent::eMergedInPlace,
                    {}, {{true, 8, 8, 4}}}),
    [](const auto& info) { return std::string(info.param.sName); });

// Item A has 10 bytes: blocks at 2000 and 4000, then a short read at 6000 that ends the item and
// lets static module 3 through. Item B gets its block out at 8000 and ends at 10000. The static
// file is read on in the meantime, so the replaced modules 1, 2 and 4 are lost and not postponed.
TEST_F(cSendLoopTest, LiveItemsGoOutOneBlockPerCycleInQueueOrderAndTheirFoldersAreDeleted) {
  cTestStreamer s;
  connect(s);
  s.set_Platform("motorola");
  s.set_DeleteExpiredProdFlag(true);
  const auto aModules = prepare(s, 1, ".mpeg", cProductionSpec().Modules(6));
  // Two and a half blocks, then one block; the folders are named with either separator.
  const auto folderA = m_dir.Path() / "liveA";
  const auto folderB = m_dir.Path() / "liveB";
  std::filesystem::create_directories(folderA);
  std::filesystem::create_directories(folderB);
  auto aItemA = concat(liveBlock(0, 0, 4), liveBlock(0, 1, 4));
  // Two bytes are less than a block, so they are never sent.
  aItemA.push_back(0x11);
  aItemA.push_back(0x22);
  writeBytes(folderA / "news.modules.mpeg", aItemA);
  writeBytes(folderB / "news.modules.mpeg", liveBlock(1, 0, 4));
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  s.SendLiveData(1, folderA.string() + "\\", "news");
  s.SendLiveData(1, folderB.string() + "/", "news");
  ASSERT_TRUE(runToEnd(*m_pClock, s));

  const tSent expected = {{0, aModules[0]},          {2000, liveBlock(0, 0, 4)}, {4000, liveBlock(0, 1, 4)},
                          {6000, aModules[3]},       {8000, liveBlock(1, 0, 4)}, {10000, aModules[5]}};
  EXPECT_EQ(sent(), expected);
  std::vector<std::string> asLive;
  // "ynamic" matches both "Dynamic" and "dynamic". The platform lines are logged at CONFIG level
  // and are counted separately below.
  for (const auto& sLine : m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_INFO))
    if (sLine.find("ynamic") != std::string::npos || sLine.find("end of file") != std::string::npos) asLive.push_back(sLine);
  // Each block gives a length line, an end-of-file line and the availability line; the closing
  // read of an item lacks the last one. Item B is opened only after item A has ended.
  const std::vector<std::string> asExpected = {
      "Sending dynamic data (" + folderA.string() + "\\news.config.mpeg)",
      "aDynamicModule->Length: 4", "****end of file : False", "***setting bDynamicDataAvailable = true",
      "aDynamicModule->Length: 4", "****end of file : False", "***setting bDynamicDataAvailable = true",
      "aDynamicModule->Length: 4", "****end of file : True",
      "Sending dynamic data (" + folderB.string() + "/news.config.mpeg)",
      "aDynamicModule->Length: 4", "****end of file : False", "***setting bDynamicDataAvailable = true",
      "aDynamicModule->Length: 4", "****end of file : True"};
  EXPECT_EQ(asLive, asExpected);
  // One per live block sent: two of item A and one of item B.
  EXPECT_EQ(m_pLogger->Count(kMotorolaLine), 3u);
  EXPECT_FALSE(std::filesystem::exists(folderA));
  EXPECT_FALSE(std::filesystem::exists(folderB));
  // Deleting expired live data must leave the folder of the playing content alone.
  EXPECT_TRUE(std::filesystem::exists(folder(1)));
  EXPECT_EQ(m_pLogger->Count(finished(1)), 1u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

// With deletion switched on, a bare file name gives no folder to delete. The streamer warns and
// keeps the file, and the play still runs to its end.
TEST_F(cSendLoopTest, LiveFileNamedWithoutFolderIsNotDeletedAndWarns) {
  cTestStreamer s;
  connect(s);
  s.set_Platform("motorola");
  s.set_DeleteExpiredProdFlag(true);
  const auto aModules = prepare(s, 1, ".mpeg", cProductionSpec().Modules(3));
  const std::string sBase = uniqueBaseName("nofolder");
  cWorkingFolderFile liveFile(sBase + ".modules.mpeg", liveBlock(0, 0, 4));

  s.PlayContent(1, false);
  ASSERT_TRUE(waitForSleepOrEnd(*m_pClock, s));
  // With an empty folder the name is resolved against the working folder, where liveFile put the
  // data.
  s.SendLiveData(1, "", sBase);
  ASSERT_TRUE(runToEnd(*m_pClock, s));

  const tSent expected = {{0, aModules[0]}, {2000, liveBlock(0, 0, 4)}, {4000, aModules[2]}};
  EXPECT_EQ(sent(), expected);
  const std::vector<std::string> asWarnings = {"WARNING: Not deleting the folder of " + sBase +
                                               ".modules.mpeg: it names none."};
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_WARNING), asWarnings);
  EXPECT_TRUE(std::filesystem::exists(sBase + ".modules.mpeg"));
  EXPECT_EQ(m_pLogger->Count(finished(1)), 1u);
}

// Failures on the thread.

enum class eFailure { eMissingLiveFile, eBackEndError, eCleanerError, eMissingDataFile, eZeroStaticSize, eNoCallback };

struct cFailureCase {
  const char* sName;
  eFailure eCause;
  // Name of the error type as it stands in the log, between the fixed prefix and the colon.
  std::string sKind;
  // The message after the kind, when the test knows it whole.
  std::optional<std::string> sMessage;
};

class cSendLoopFailureTest : public cPlayHarness, public ::testing::WithParamInterface<cFailureCase> {};

// Each cause strikes before the first packet is out. The error must become a single FAILURE line
// and the last line of the log, and must not escape from the thread.
TEST_P(cSendLoopFailureTest, IsLoggedAndEndsTheThreadOnlyWithItsFilesClosed) {
  const cFailureCase& c = GetParam();
  cTestStreamer s;
  connect(s);
  const std::string sBase = uniqueBaseName("cleaner");
  // Filled for the cleaner case only; its destructor then removes the file, on an early return
  // too.
  std::optional<cWorkingFolderFile> liveFile;
  cProductionSpec spec = cProductionSpec().Modules(3);
  // Has to be changed before prepare, which builds the content from the spec.
  if (c.eCause == eFailure::eZeroStaticSize) spec.nStaticSize = 0;
  prepare(s, 1, ".mpeg", spec);
  switch (c.eCause) {
    case eFailure::eMissingLiveFile:
      // Put straight into the queue before the play, so the very first cycle meets it.
      s.m_qDynamicDataItems.Enqueue({"nowhere\\news.config.mpeg", (m_dir.Path() / "nowhere\\news.modules.mpeg").string()});
      break;
    case eFailure::eBackEndError:
      s.m_onSend = [](std::span<const uint8_t>) { throw std::runtime_error("Unknown private data type :odd"); };
      break;
    case eFailure::eCleanerError:
      // An empty item ends at its first read; its folder "." is one the cleaner refuses.
      liveFile.emplace(sBase + ".modules.mpeg", std::vector<uint8_t>{});
      s.set_DeleteExpiredProdFlag(true);
      s.m_qDynamicDataItems.Enqueue({".\\" + sBase + ".config.mpeg", ".\\" + sBase + ".modules.mpeg"});
      break;
    // Removed after prepare, so cueing has already succeeded and the error arises on the thread.
    case eFailure::eMissingDataFile: std::filesystem::remove(folder(1) / "1.modules.mpeg"); break;
    case eFailure::eNoCallback: s.m_delegateSendPacketToOutput = nullptr; break;
    case eFailure::eZeroStaticSize: break;
  }
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  ASSERT_TRUE(runToEnd(*m_pClock, s));

  const auto asFailures = m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE);
  ASSERT_EQ(asFailures.size(), 1u);
  const std::string sPrefix = kFailedWith + c.sKind + ": ";
  EXPECT_EQ(asFailures[0].rfind(sPrefix, 0), 0u) << asFailures[0];
  if (c.sMessage) {
    EXPECT_EQ(asFailures[0], sPrefix + *c.sMessage);
  }
  const auto asLines = m_pLogger->Messages();
  ASSERT_GE(asLines.size(), 2u);
  EXPECT_EQ(asLines[1], kStarted);
  EXPECT_EQ(asLines.back(), asFailures[0]);
  EXPECT_EQ(m_capture.Count(), 0u);
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 0u);
  EXPECT_EQ(m_pLogger->Count(finished(1)), 0u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
  // The host's side is untouched: the play stays current until the host stops it.
  EXPECT_TRUE(s.currentProduction());
  s.StopContent(1);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, cSendLoopFailureTest,
    ::testing::Values(
        cFailureCase{"MissingLiveDataFile", eFailure::eMissingLiveFile, "cFileNotFoundError", std::nullopt},
        cFailureCase{"BackEndError", eFailure::eBackEndError, "std::runtime_error", "Unknown private data type :odd"},
        cFailureCase{"CleanerError", eFailure::eCleanerError, "cArgumentError", "Refusing to delete the folder '.'!"},
        cFailureCase{"MissingDataFileAtStart", eFailure::eMissingDataFile, "cFileNotFoundError", std::nullopt},
        cFailureCase{"StaticSizeZero", eFailure::eZeroStaticSize, "cArgumentError", std::nullopt},
        cFailureCase{"NoOutputCallback", eFailure::eNoCallback, "cInvalidOperationError",
                     "No output callback is set!"}),
    [](const auto& info) { return std::string(info.param.sName); });

// Stops and destruction.

enum class eStopPoint { eCycleSleep, eBackEndSleep, eWaitForResume, eHostCallback, eEnded };

struct cStopCase {
  const char* sName;
  eStopPoint ePoint;
  // Packets captured by the end of the test; a stop within the back end's sleep comes before the
  // first is delivered.
  size_t nPackets;
};

class cSendLoopStopTest : public cPlayHarness, public ::testing::WithParamInterface<cStopCase> {
protected:
  // Starts the play and returns once its thread has reached the point.
  void playTo(cTestStreamer& s, eStopPoint ePoint) {
    // The hooks go in before PlayContent, since the thread may reach them at once.
    switch (ePoint) {
      case eStopPoint::eBackEndSleep: s.m_onSend = [&s](std::span<const uint8_t>) { s.Sleep(500); }; break;
      case eStopPoint::eHostCallback: {
        // The callback holds until the stop is under way.
        m_capture.m_onPacket = [released = m_release.get_future().share()](size_t) { released.wait(); };
        m_pLogger->m_onLine = [this](eLevel, const std::string& sLine) {
          // StopContent logs this line before it waits for the thread, which frees the callback.
          // Without it the stop would wait for a thread that waits for the stop. A second
          // set_value would throw.
          if (sLine == "Stopping playtime ID 1...") m_release.set_value();
        };
        break;
      }
      default: break;
    }
    // The second argument starts the play paused.
    s.PlayContent(1, ePoint == eStopPoint::eWaitForResume);
    switch (ePoint) {
      case eStopPoint::eWaitForResume: ASSERT_TRUE(m_pLogger->WaitFor("we're in pause mode - wait for resume")); break;
      case eStopPoint::eHostCallback: ASSERT_TRUE(m_capture.WaitForCount(1)); break;
      case eStopPoint::eEnded: ASSERT_TRUE(runToEnd(*m_pClock, s)); break;
      // The cycle sleep and the back end's sleep look alike from here: one sleeper on the clock.
      default: ASSERT_TRUE(m_pClock->WaitForSleepers(1, 20s)); break;
    }
  }

  std::promise<void> m_release;
};

// A stop has to break every kind of wait without help from the clock, and StopContent may return
// only after the thread has ended.
TEST_P(cSendLoopStopTest, StopEndsTheThreadAtOnceWithItsFilesClosed) {
  const cStopCase& c = GetParam();
  cTestStreamer s;
  connect(s);
  prepare(s, 1, ".mpeg");
  const size_t nFiles = openFileDescriptorCount();
  // playTo asserts in a function of its own, where a failure leaves only that function; this macro
  // ends the test as well.
  ASSERT_NO_FATAL_FAILURE(playTo(s, c.ePoint));

  s.StopContent(1);

  // Checked at once: the thread ended inside StopContent, without the clock moving.
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 2u);
  EXPECT_EQ(m_pLogger->Count(finished(1)), 0u);
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);
  EXPECT_FALSE(s.get_IsPlaying());
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
  // A thread that was still alive would wake now and send more packets.
  m_pClock->Advance(10s);
  EXPECT_EQ(m_capture.Count(), c.nPackets);
}

INSTANTIATE_TEST_SUITE_P(Points, cSendLoopStopTest,
                         ::testing::Values(cStopCase{"InTheCycleSleep", eStopPoint::eCycleSleep, 1},
                                           cStopCase{"InTheBackEndSleep", eStopPoint::eBackEndSleep, 0},
                                           cStopCase{"InTheWaitForResume", eStopPoint::eWaitForResume, 0},
                                           cStopCase{"InTheHostCallback", eStopPoint::eHostCallback, 1}),
                         [](const auto& info) { return std::string(info.param.sName); });

// A suite of its own, so that destruction gets its own list of points; the stop tests are not
// inherited with the fixture.
class cSendLoopDestroyTest : public cSendLoopStopTest {};

TEST_P(cSendLoopDestroyTest, DestroyingThePlayingStreamerJoinsItsThread) {
  const cStopCase& c = GetParam();
  // Counted before the streamer exists and compared after it is gone, so the descriptors of its
  // whole life are covered.
  const size_t nFiles = openFileDescriptorCount();
  {
    cTestStreamer s;
    connect(s);
    prepare(s, 1, ".mpeg");
    ASSERT_NO_FATAL_FAILURE(playTo(s, c.ePoint));
  }
  // A thread that had already ended logs no shutdown; one that is interrupted logs it twice, as
  // with StopContent.
  EXPECT_EQ(m_pLogger->Count(kShuttingDown), c.ePoint == eStopPoint::eEnded ? 0u : 2u);
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);
  EXPECT_EQ(m_capture.Count(), c.nPackets);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

INSTANTIATE_TEST_SUITE_P(Points, cSendLoopDestroyTest,
                         ::testing::Values(cStopCase{"InTheCycleSleep", eStopPoint::eCycleSleep, 1},
                                           cStopCase{"InTheBackEndSleep", eStopPoint::eBackEndSleep, 0},
                                           cStopCase{"InTheWaitForResume", eStopPoint::eWaitForResume, 0},
                                           cStopCase{"AfterTheEndOfData", eStopPoint::eEnded, 4}),
                         [](const auto& info) { return std::string(info.param.sName); });

struct cHeldStopCase {
  const char* sName;
  std::string sHoldLine;
  // Brings the clock to the held line: 0 for the start, 4000 for the end, as the sleep after the
  // second module ends at 2 * 2000.
  int64_t nAdvanceMs;
  size_t nShuttingDown;
  size_t nFinished;
  size_t nPackets;
};

class cSendLoopStopOutsideCycleTest : public cPlayHarness, public ::testing::WithParamInterface<cHeldStopCase> {};

// The hook sleeps inside the logging call until StopContent breaks that sleep. Swallowing the
// exception lets the thread go on from exactly that line, so each case shows what it does next
// when it finds the stop.
TEST_P(cSendLoopStopOutsideCycleTest, StopOutsideACycleIsLoggedOnceAtMost) {
  const cHeldStopCase& c = GetParam();
  cTestStreamer s;
  connect(s);
  prepare(s, 1, ".mpeg", cProductionSpec().Modules(2));
  // The logger holds the send thread on one line until the stop arrives.
  m_pLogger->m_onLine = [&](eLevel, const std::string& sLine) {
    if (sLine != c.sHoldLine) return;
    try {
      // So long that the clock cannot end it in this test; the stop has to.
      s.Sleep(1'000'000'000);
    } catch (...) {
    }
  };
  const size_t nFiles = openFileDescriptorCount();
  s.PlayContent(1, false);
  ASSERT_TRUE(advanceBy(*m_pClock, s, c.nAdvanceMs));
  // The line must already be logged, or the stop would hit some other point.
  ASSERT_EQ(m_pLogger->Count(c.sHoldLine), 1u);

  s.StopContent(1);

  EXPECT_EQ(m_pLogger->Count(kShuttingDown), c.nShuttingDown);
  EXPECT_EQ(m_pLogger->Count(finished(1)), c.nFinished);
  EXPECT_EQ(m_capture.Count(), c.nPackets);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size(), 0u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

// Held on its start line the thread leaves without a word. Held at the last read it logs one
// shutdown and no finish. Held on the finish line it has already logged the finish and adds one
// shutdown.
INSTANTIATE_TEST_SUITE_P(HeldOn, cSendLoopStopOutsideCycleTest,
                         ::testing::Values(cHeldStopCase{"TheStartLine", kStarted, 0, 0, 0, 0},
                                           cHeldStopCase{"TheLastRead", kEndOfData, 4000, 1, 0, 2},
                                           cHeldStopCase{"TheFinish", finished(1), 4000, 1, 1, 2}),
                         [](const auto& info) { return std::string(info.param.sName); });

// A module of 752 bytes is 4 packets of 188, sent with pauses between them. The stop falls into
// such a pause within the second module, and its last two packets must stay unsent.
TEST_F(cSendLoopTest, StopBetweenMpegBurstsSendsNoFurtherPacket) {
  cStreamerMpeg s;
  connect(s);
  prepare(s, 1, ".mpeg", cProductionSpec().Modules(2).Sizes(752, 940));
  const auto aData = concat(moduleBytes(1, 0, 752), moduleBytes(1, 1, 752));
  // Numbers the packets across both modules: 0 to 3 belong to the first, and packet 4 starts at
  // byte 752, where the second begins.
  const auto packet = [&](size_t n) {
    return std::vector<uint8_t>(aData.begin() + static_cast<std::ptrdiff_t>(n * 188),
                                aData.begin() + static_cast<std::ptrdiff_t>((n + 1) * 188));
  };
  const size_t nFiles = openFileDescriptorCount();

  s.PlayContent(1, false);
  // Four bursts of one packet 100 ms apart; the second module starts on its slot.
  ASSERT_TRUE(advanceBy(*m_pClock, s, 2100, 100));
  const tSent expected = {{0, packet(0)},    {100, packet(1)},  {200, packet(2)},
                          {300, packet(3)},  {2000, packet(4)}, {2100, packet(5)}};
  EXPECT_EQ(sent(), expected);

  s.StopContent(1);

  EXPECT_EQ(m_pLogger->Count(kShuttingDown), 2u);
  EXPECT_EQ(m_pClock->get_Sleepers(), 0u);
  m_pClock->Advance(10s);
  // Still the six packets from before the stop, after ten more seconds on the clock.
  EXPECT_EQ(m_capture.Count(), 6u);
  EXPECT_EQ(openFileDescriptorCount(), nFiles);
}

// One thread replaces the settings without pause while the send thread uses them. Which platform
// or logger a given cycle meets is open, so the test checks only what holds for every
// interleaving.
TEST_F(cSendLoopTest, HostMaySetLoggerPlatformAndHeaderWhilePlaying) {
  cStreamerMpeg s;
  connect(s);
  prepare(s, 1, ".mpeg", cProductionSpec().Modules(8).Sizes(752, 940));
  std::vector<uint8_t> aLive;
  // Eight blocks for eight modules, so live data is at hand throughout the play. 188 bytes fit
  // both platforms' ways: a packet alone, or 752 + 188 = 940 combined.
  for (int32_t k = 0; k < 8; ++k) aLive = concat(aLive, liveBlock(0, k, 188));
  const auto liveFolder = m_dir.Path() / "live";
  std::filesystem::create_directories(liveFolder);
  writeBytes(liveFolder / "news.modules.mpeg", aLive);
  auto pOtherLogger = std::make_shared<cCapturingLogger>();

  s.PlayContent(1, false);
  s.SendLiveData(1, liveFolder.string() + "\\", "news");
  std::atomic<bool> bDone{false};
  std::thread host([&] {
    for (int i = 0; !bDone.load(); ++i) {
      s.set_Platform(i % 2 ? std::optional<std::string>("motorola") : std::optional<std::string>("SA"));
      s.set_Logger(i % 2 ? std::shared_ptr<IStreamerLogger>(m_pLogger) : pOtherLogger);
      s.set_MpegHeaderInfo(std::make_shared<cMpegHeaderInfo>());
      s.set_DeleteExpiredProdFlag(false);
      std::this_thread::yield();
    }
  });
  const bool bEnded = runToEnd(*m_pClock, s, 100);
  bDone.store(true);
  // Joined before the assertion below, which can leave the test: destroying a thread that is still
  // joinable would terminate the process.
  host.join();

  ASSERT_TRUE(bEnded);
  // The line may have gone to either logger, so the two counts are added; the same holds for the
  // failures.
  EXPECT_EQ(m_pLogger->Count(finished(1)) + pOtherLogger->Count(finished(1)), 1u);
  EXPECT_EQ(m_pLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size() +
                pOtherLogger->MessagesAt(eLevel::eStreamerLogLevel_FAILURE).size(),
            0u);
  // At least one packet per module, whichever way its live block was handled.
  EXPECT_GE(m_capture.Count(), 8u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
