#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/backends/cMpegHeaderInfo.h"
#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/platform/cManualClock.h"
#include "Streamer/platform/errors.h"
#include "Streamer/platform/messages.h"
#include "tests/support/waitUntil.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/cTestStreamer.h"
#include "tests/support/testFiles.h"

// Faults from outside the library while a playtime plays: files that change under the send
// thread, a host callback or logger that throws, bad live data and a bad header description.
// Each must end as an operator wants: the failure logged where the logger still works, nothing
// escaping a library thread, every file closed, and the next good playtime playing in full.

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;

// Modules of two 188-byte packets and live blocks of one, so that every back end plays them.
constexpr size_t kModuleSize = 376;
constexpr size_t kBlockSize = 188;
constexpr int32_t kGoodPlaytime = 9;
constexpr auto kRealTimeout = 20s;

std::vector<uint8_t> numbered(size_t nSize, int nNumber) {
  std::vector<uint8_t> aBytes(nSize);
  for (size_t i = 0; i < nSize; ++i) aBytes[i] = static_cast<uint8_t>(i * 3 + nNumber * 41 + 7);
  aBytes[0] = 0x47;
  if (nSize > kBlockSize) aBytes[kBlockSize] = 0x47;
  return aBytes;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& aParts) {
  std::vector<uint8_t> aAll;
  for (const auto& aPart : aParts) aAll.insert(aAll.end(), aPart.begin(), aPart.end());
  return aAll;
}


// A logger that throws on every line, after it has kept it.
class cThrowingLogger : public cCapturingLogger {
public:
  explicit cThrowingLogger(bool bStandard) : m_bStandard(bStandard) {}
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    cCapturingLogger::LogStreamerMessage(eLevel, sMessage);
    if (m_bStandard) throw std::runtime_error("log disk full");
    throw 42;
  }

private:
  bool m_bStandard;
};

// Each case makes its streamer on the heap: ThreadSanitizer forgets the mutexes of freed heap
// memory, but not those of a stack slot that the next case's streamer reuses.
class cFaultInjectionTest : public ::testing::Test {
protected:
  void SetUp() override { m_nDescriptorsBefore = openFileDescriptorCount(); }

  void connect(cStreamer& streamer) {
    streamer.set_Clock(m_pClock);
    streamer.set_Logger(m_pLogger);
    streamer.m_delegateSendPacketToOutput = m_capture.Callback();
  }

  std::filesystem::path folder(int32_t nPlaytimeId) const { return m_dir.Path() / ("p" + std::to_string(nPlaytimeId)); }
  std::filesystem::path dataFile(int32_t nPlaytimeId) const {
    return folder(nPlaytimeId) / (std::to_string(nPlaytimeId) + ".modules.mpeg");
  }
  // The data file's name as the streamer writes it in messages.
  std::string dataFileName(int32_t nPlaytimeId) const {
    return folder(nPlaytimeId).string() + "\\" + std::to_string(nPlaytimeId) + ".modules.mpeg";
  }

  // Writes the configuration and a data file of nModules numbered modules.
  std::vector<std::vector<uint8_t>> writeProduction(int32_t nPlaytimeId, int nModules) {
    std::filesystem::create_directories(folder(nPlaytimeId));
    writeText(folder(nPlaytimeId) / (std::to_string(nPlaytimeId) + ".config.mpeg"),
              "transportModuleSize: " + std::to_string(kModuleSize + kBlockSize) +
                  "\ncurrentDataTypeModuleSize: " + std::to_string(kModuleSize) + "\ndataType: 0\n");
    std::vector<std::vector<uint8_t>> aModules;
    for (int k = 0; k < nModules; ++k) aModules.push_back(numbered(kModuleSize, nPlaytimeId * 10 + k));
    writeBytes(dataFile(nPlaytimeId), joined(aModules));
    return aModules;
  }

  void cue(cStreamer& streamer, int32_t nPlaytimeId) {
    streamer.SetContentDirectory(nPlaytimeId, folder(nPlaytimeId).string());
    streamer.CueContent(nPlaytimeId);
  }

  // Plays and waits until the first module has gone and the thread sleeps, or it has ended.
  void playFirstModule(cStreamer& streamer, int32_t nPlaytimeId) {
    streamer.PlayContent(nPlaytimeId, false);
    ASSERT_TRUE(waitUntil([&] { return m_pClock->get_Sleepers() > 0 || !streamer.get_IsPlaying(); }));
  }

  // Lets the play run on the clock until its send thread has ended.
  void runToEnd(cStreamer& streamer) {
    const auto deadline = std::chrono::steady_clock::now() + 3 * kRealTimeout;
    while (streamer.get_IsPlaying()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the send thread never ended";
      ASSERT_TRUE(waitUntil([&] { return m_pClock->get_Sleepers() > 0 || !streamer.get_IsPlaying(); }));
      if (streamer.get_IsPlaying()) m_pClock->Advance(2000ms);
    }
  }

  std::vector<std::string> failures() const { return m_pLogger->MessagesAt(1); }

  // The end every fault must come to: the faulty play stops, no file is left open, and a good
  // playtime then cues and plays in full on the same streamer with a working host.
  void expectRecovered(cStreamer& streamer, int32_t nFaultyPlaytimeId) {
    ASSERT_TRUE(waitUntil([&] { return !streamer.get_IsPlaying(); }));
    EXPECT_EQ(openFileDescriptorCount(), m_nDescriptorsBefore) << "a file of the faulty play was left open";
    streamer.StopContent(nFaultyPlaytimeId);

    connect(streamer);
    m_capture.Clear();
    m_pLogger->Clear();
    const auto aModules = writeProduction(kGoodPlaytime, 3);
    cue(streamer, kGoodPlaytime);
    playFirstModule(streamer, kGoodPlaytime);
    runToEnd(streamer);
    EXPECT_EQ(joined(m_capture.Bytes()), joined(aModules)) << "the good playtime did not play in full";
    EXPECT_TRUE(m_pLogger->Contains(3, "Finished sending all data for playtime 9"));
    EXPECT_TRUE(failures().empty());
    streamer.StopContent(kGoodPlaytime);
    EXPECT_EQ(openFileDescriptorCount(), m_nDescriptorsBefore);
  }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  std::shared_ptr<cCapturingLogger> m_pLogger = std::make_shared<cCapturingLogger>();
  cPacketCapture m_capture{m_pClock};
  size_t m_nDescriptorsBefore = 0;
};

// The data file changes under the send thread once the first module has gone.
TEST_F(cFaultInjectionTest, DataFileChangedWhilePlaying) {
  struct tCase {
    const char* sName;
    std::function<void(const std::filesystem::path&)> change;
    size_t nModulesSent;
  };
  const std::vector<tCase> aCases = {
      // A short read is the end of the data: the half module is not sent.
      {"truncated to one and a half modules",
       [](const std::filesystem::path& file) { std::filesystem::resize_file(file, kModuleSize * 3 / 2); }, 1},
      {"truncated to nothing", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 0); }, 1},
      // The open file outlives its name, so the play goes on to its end.
      {"unlinked", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, 4},
      {"replaced by a shorter file",
       [](const std::filesystem::path& file) {
         const auto replacement = file.string() + ".new";
         writeBytes(replacement, numbered(kModuleSize, 99));
         std::filesystem::rename(replacement, file);
       },
       4},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    m_pLogger->Clear();
    const auto aModules = writeProduction(1, 4);
    cue(streamer, 1);
    playFirstModule(streamer, 1);
    testCase.change(dataFile(1));
    runToEnd(streamer);

    const std::vector<std::vector<uint8_t>> aExpected(aModules.begin(),
                                                      aModules.begin() + static_cast<std::ptrdiff_t>(testCase.nModulesSent));
    EXPECT_EQ(m_capture.Bytes(), aExpected);
    EXPECT_TRUE(m_pLogger->Contains(3, "Finished sending all data for playtime 1"));
    EXPECT_TRUE(failures().empty());
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
  }
}

// Something that cannot be read stands where the data file should be when the play starts.
TEST_F(cFaultInjectionTest, UnreadableDataFileEndsThePlayCleanly) {
  const auto makeFifo = [](const std::filesystem::path& file) {
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  };
  struct tCase {
    const char* sName;
    std::function<void(const std::filesystem::path&)> beforeCue;
    std::function<void(const std::filesystem::path&)> beforePlay;
    std::string sFailure;  // after "SendDataThreadProc failed with "; {0} is the file's name
  };
  const std::vector<tCase> aCases = {
      {"a FIFO at the cue", makeFifo, {}, "cIOError: Cannot read '{0}': not a regular file"},
      {"a FIFO put in its place after the cue", {}, makeFifo, "cIOError: Cannot read '{0}': not a regular file"},
      {"a folder put in its place after the cue", {},
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       "cIOError: Cannot read '{0}': not a regular file"},
      {"removed after the cue", {}, [](const std::filesystem::path& file) { std::filesystem::remove(file); },
       "cFileNotFoundError: Could not find file '{0}'."},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    writeProduction(1, 4);
    if (testCase.beforeCue) testCase.beforeCue(dataFile(1));
    cue(streamer, 1);
    if (testCase.beforePlay) testCase.beforePlay(dataFile(1));
    m_pLogger->Clear();

    // The open must not wait for a writer of the FIFO.
    streamer.PlayContent(1, false);
    ASSERT_TRUE(m_pLogger->WaitFor("SendDataThreadProc failed with " +
                                   formatMessage(testCase.sFailure, dataFileName(1))));
    EXPECT_EQ(failures().size(), 1U);
    EXPECT_EQ(m_capture.Count(), 0U);
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
  }
}

// The host's output callback throws on the second module.
TEST_F(cFaultInjectionTest, ThrowingOutputCallbackEndsOnlyTheSendThread) {
  struct tCase {
    const char* sName;
    std::function<void()> raise;
    std::string sFailure;
  };
  const std::vector<tCase> aCases = {
      {"a standard error", [] { throw std::runtime_error("output gone"); },
       "SendDataThreadProc failed with std::runtime_error: output gone"},
      {"a library error", [] { throw cIOError("socket closed"); }, "SendDataThreadProc failed with cIOError: socket closed"},
      {"something that is no std::exception", [] { throw 42; },
       "SendDataThreadProc failed with unknown exception: not a std::exception"},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    m_pLogger->Clear();
    const auto aModules = writeProduction(1, 4);
    cue(streamer, 1);
    auto pCalls = std::make_shared<std::atomic<int>>(0);
    streamer.m_delegateSendPacketToOutput = [&, pCalls, captured = m_capture.Callback()](std::span<const uint8_t> aPacket) {
      if (++*pCalls == 2) testCase.raise();
      captured(aPacket);
    };
    playFirstModule(streamer, 1);
    m_pClock->Advance(2000ms);

    ASSERT_TRUE(m_pLogger->WaitFor(testCase.sFailure));
    ASSERT_TRUE(waitUntil([&] { return !streamer.get_IsPlaying(); }));
    EXPECT_EQ(m_capture.Bytes(), std::vector<std::vector<uint8_t>>{aModules[0]});
    EXPECT_EQ(failures(), std::vector<std::string>{testCase.sFailure});
    EXPECT_FALSE(m_pLogger->Contains(3, "Finished sending all data for playtime 1"));
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
  }
}

// A callback that throws while a timed live pause resumes on the library's worker thread.
TEST_F(cFaultInjectionTest, ThrowingOutputCallbackOnTheTimedResume) {
  struct tCase {
    const char* sName;
    std::function<void()> raise;
    std::string sFailure;
  };
  const std::vector<tCase> aCases = {
      {"a standard error", [] { throw std::runtime_error("output gone"); },
       "Timed resume failed with std::runtime_error: output gone"},
      {"something that is no std::exception", [] { throw 42; },
       "Timed resume failed with unknown exception: not a std::exception"},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    m_pLogger->Clear();
    writeProduction(1, 4);
    cue(streamer, 1);
    std::atomic<bool> bResuming{false};
    streamer.m_delegateSendPacketToOutput = [&, captured = m_capture.Callback()](std::span<const uint8_t> aPacket) {
      if (bResuming.exchange(false)) testCase.raise();
      captured(aPacket);
    };
    playFirstModule(streamer, 1);

    // The hiding pause waits for the send thread to hold, which it does once its sleep ends.
    std::jthread pauser([&] { streamer.Pause(true, 3000); });
    ASSERT_TRUE(waitUntil([&] { return streamer.pauseState().get_ForcedPause(); }));
    m_pClock->Advance(2000ms);
    pauser.join();
    ASSERT_TRUE(m_pLogger->WaitFor("sending LIVE PAUSE trigger"));
    ASSERT_TRUE(m_pClock->WaitForSleepers(1, kRealTimeout));
    bResuming = true;
    m_pClock->Advance(3000ms);

    ASSERT_TRUE(m_pLogger->WaitFor(testCase.sFailure));
    // The pause ended all the same: the send thread goes on with the rest of the data.
    runToEnd(streamer);
    EXPECT_TRUE(m_pLogger->Contains(3, "Finished sending all data for playtime 1"));
    EXPECT_EQ(m_capture.Count(), 4U) << "the first module, the pause module and the last two modules";
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
    std::filesystem::remove_all(folder(kGoodPlaytime));
  }
}

// A callback that throws on the pause module that a live pause sends on the host's thread:
// the host gets the error, and the play, which was never paused, goes on.
TEST_F(cFaultInjectionTest, ThrowingOutputCallbackOnTheLivePause) {
  for (const bool bTimed : {false, true}) {
    SCOPED_TRACE(bTimed ? "timed" : "untimed");
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    m_pLogger->Clear();
    const auto aModules = writeProduction(1, 4);
    cue(streamer, 1);
    std::atomic<bool> bFailNext{false};
    streamer.m_delegateSendPacketToOutput = [&, captured = m_capture.Callback()](std::span<const uint8_t> aPacket) {
      if (bFailNext.exchange(false)) throw std::runtime_error("output gone");
      captured(aPacket);
    };
    playFirstModule(streamer, 1);

    bFailNext = true;
    std::string sRaised;
    std::jthread pauser([&] {
      try {
        if (bTimed)
          streamer.Pause(true, 3000);
        else
          streamer.Pause(true);
      } catch (const std::runtime_error& error) {
        sRaised = error.what();
      }
    });
    ASSERT_TRUE(waitUntil([&] { return streamer.pauseState().get_ForcedPause(); }));
    m_pClock->Advance(2000ms);
    pauser.join();
    EXPECT_EQ(sRaised, "output gone");

    runToEnd(streamer);
    EXPECT_TRUE(m_pLogger->Contains(3, "Finished sending all data for playtime 1"));
    EXPECT_EQ(m_capture.Bytes(), aModules);
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
    std::filesystem::remove_all(folder(kGoodPlaytime));
  }
}

// A logger that throws loses its lines but changes no operation, on host calls and on the
// send thread alike.
TEST_F(cFaultInjectionTest, ThrowingLoggerChangesNothing) {
  for (const bool bStandard : {true, false}) {
    SCOPED_TRACE(bStandard ? "a std::exception" : "an int");
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    auto pLogger = std::make_shared<cThrowingLogger>(bStandard);
    streamer.set_Logger(pLogger);
    m_capture.Clear();
    const auto aModules = writeProduction(1, 3);

    cue(streamer, 1);
    EXPECT_TRUE(streamer.IsCued(1));
    EXPECT_THROW(streamer.CueContent(5), cArgumentError) << "an error still reaches the host";
    playFirstModule(streamer, 1);
    runToEnd(streamer);
    EXPECT_EQ(m_capture.Bytes(), aModules);
    EXPECT_TRUE(pLogger->Contains(3, "Finished sending all data for playtime 1"));
    streamer.StopContent(1);
    EXPECT_THROW(streamer.StopContent(1), cInvalidOperationError) << "the stop did not clear the production";

    // A failing play ends as cleanly when its failure cannot be logged.
    streamer.m_delegateSendPacketToOutput = [](std::span<const uint8_t>) { throw std::runtime_error("output gone"); };
    streamer.PlayContent(1, false);
    ASSERT_TRUE(pLogger->WaitFor("SendDataThreadProc failed with std::runtime_error: output gone"));
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
    std::filesystem::remove_all(folder(kGoodPlaytime));
  }
}

// Live data that is missing, unreadable or cut short, on the Motorola platform, where each
// block goes out in place of the static module of its cycle.
TEST_F(cFaultInjectionTest, LiveDataFaults) {
  enum eSent { M0, M1, M2, M3, M4, L0, L1, L2 };
  struct tCase {
    const char* sName;
    std::function<void(const std::filesystem::path&)> make;
    // Runs once the first live block has gone out.
    std::function<void(const std::filesystem::path&)> afterFirstBlock;
    std::vector<eSent> aSent;
    std::string sFailure;  // after "SendDataThreadProc failed with "; {0} is the file's name
  };
  const auto blocks = [](double dBlocks) {
    return [dBlocks](const std::filesystem::path& file) {
      std::vector<uint8_t> aData;
      for (int k = 0; k < 3; ++k) {
        const auto aBlock = numbered(kBlockSize, 200 + k);
        aData.insert(aData.end(), aBlock.begin(), aBlock.end());
      }
      aData.resize(static_cast<size_t>(dBlocks * kBlockSize));
      writeBytes(file, aData);
    };
  };
  const std::vector<tCase> aCases = {
      {"missing", {}, {}, {M0}, "cFileNotFoundError: Could not find file '{0}'."},
      {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }, {}, {M0},
       "cIOError: Cannot read '{0}': not a regular file"},
      {"two and a half blocks", blocks(2.5), {}, {M0, L0, L1, M3, M4}, ""},
      {"cut short while it is sent", blocks(3),
       [](const std::filesystem::path& file) { std::filesystem::resize_file(file, kBlockSize * 3 / 2); },
       {M0, L0, M2, M3, M4}, ""},
      // The open file outlives its name.
      {"unlinked while it is sent", blocks(3), [](const std::filesystem::path& file) { std::filesystem::remove(file); },
       {M0, L0, L1, L2, M4}, ""},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cTestStreamer>(".mpeg", 188, 4);
    cTestStreamer& streamer = *pStreamer;
    connect(streamer);
    streamer.set_Platform("Motorola");
    m_capture.Clear();
    m_pLogger->Clear();
    const auto aModules = writeProduction(1, 5);
    const auto liveFile = folder(1) / "live.modules.mpeg";
    const std::string sLiveName = folder(1).string() + "\\live.modules.mpeg";
    if (testCase.make) testCase.make(liveFile);
    cue(streamer, 1);
    playFirstModule(streamer, 1);
    streamer.SendLiveData(1, folder(1).string() + "\\", "live");
    m_pClock->Advance(2000ms);
    if (testCase.afterFirstBlock) {
      ASSERT_TRUE(waitUntil([&] { return m_pClock->get_Sleepers() > 0 || !streamer.get_IsPlaying(); }));
      testCase.afterFirstBlock(liveFile);
    }
    runToEnd(streamer);

    std::vector<std::vector<uint8_t>> aExpected;
    for (const eSent eWhich : testCase.aSent)
      aExpected.push_back(eWhich >= L0 ? numbered(kBlockSize, 200 + (eWhich - L0)) : aModules[eWhich]);
    EXPECT_EQ(m_capture.Bytes(), aExpected);
    if (testCase.sFailure.empty()) {
      EXPECT_TRUE(failures().empty());
      EXPECT_EQ(m_pLogger->Count("****end of file : True"), 1U);
      EXPECT_TRUE(m_pLogger->Contains(3, "Finished sending all data for playtime 1"));
    } else {
      EXPECT_EQ(failures(),
                std::vector<std::string>{"SendDataThreadProc failed with " + formatMessage(testCase.sFailure, sLiveName)});
    }
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
    std::filesystem::remove_all(folder(kGoodPlaytime));
  }
}

// A bad header description set while an MPEG-2 play runs is refused to the host, and the
// stream keeps the description it had.
TEST_F(cFaultInjectionTest, BadHeaderDescriptionWhilePlaying) {
  struct tCase {
    const char* sName;
    std::string sDescription;
    std::function<void(const std::function<void()>&)> expectRefused;
  };
  const std::vector<tCase> aCases = {
      {"not XML", "<Streams><ProgramStream><PATEntry><PMT><PrivateSection PID=\"1\"",
       [](const std::function<void()>& set) { EXPECT_THROW(set(), cXmlError); }},
      {"no PMT", "<Streams><ProgramStream><PATEntry/></ProgramStream></Streams>",
       [](const std::function<void()>& set) { EXPECT_THROW(set(), cArgumentError); }},
  };
  for (const auto& testCase : aCases) {
    SCOPED_TRACE(testCase.sName);
    auto pStreamer = std::make_unique<cStreamerMpeg>(188, 0);
    cStreamerMpeg& streamer = *pStreamer;
    connect(streamer);
    m_capture.Clear();
    auto pHeader = std::make_shared<cMpegHeaderInfo>();
    pHeader->set_MpegHeaderInfoString(
        "<Streams><ProgramStream><PATEntry><PMT><PrivateSection PID=\"8179\" tableId=\"131\"/>"
        "</PMT></PATEntry></ProgramStream></Streams>");
    streamer.set_MpegHeaderInfo(pHeader);
    const auto aModules = writeProduction(1, 3);
    cue(streamer, 1);
    playFirstModule(streamer, 1);

    testCase.expectRefused([&] { pHeader->set_MpegHeaderInfoString(testCase.sDescription); });
    EXPECT_EQ(pHeader->get_PrivateDataType(), "PrivateSection");
    EXPECT_EQ(pHeader->get_ElementaryStreamPid(), 8179);
    EXPECT_EQ(pHeader->get_TableId(), 131);
    runToEnd(streamer);

    const auto aPackets = m_capture.Bytes();
    ASSERT_EQ(aPackets.size(), 6U);
    const auto aData = joined(aModules);
    for (size_t k = 0; k < aPackets.size(); ++k) {
      SCOPED_TRACE("packet " + std::to_string(k));
      const auto& aPacket = aPackets[k];
      const std::vector<uint8_t> aHeader(aPacket.begin(), aPacket.begin() + 8);
      EXPECT_EQ(aHeader, (std::vector<uint8_t>{0x47, 0x7F, 0xF3, static_cast<uint8_t>(0x10 | ((k + 1) & 0x0F)), 0x00,
                                               0x83, 0x70, 0xB4}));
      EXPECT_TRUE(std::equal(aPacket.begin() + 8, aPacket.end(), aData.begin() + static_cast<std::ptrdiff_t>(k * 188 + 8)));
    }
    EXPECT_TRUE(failures().empty());
    // The good playtime goes out unchanged.
    streamer.set_MpegHeaderInfo(nullptr);
    expectRecovered(streamer, 1);
    std::filesystem::remove_all(folder(1));
    std::filesystem::remove_all(folder(kGoodPlaytime));
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
