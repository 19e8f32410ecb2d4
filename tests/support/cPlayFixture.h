#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "Streamer/platform/cManualClock.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/waitUntil.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/cSegmentedProduction.h"
#include "tests/support/cTestStreamer.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {

// cTestStreamer that stops its threads first in its destructor.
class cHoldingTestStreamer : public cTestStreamer {
public:
  using cTestStreamer::cTestStreamer;
  // The threads call the virtual send, so they end before any destructor changes the object.
  ~cHoldingTestStreamer() override { stopAllThreads(); }
};

// One streamer on a manual clock playing productions of cSegmentedProduction, with its log and
// every module it sends captured.
class cPlayFixture : public ::testing::Test {
protected:
  using cSent = cSegmentedProduction::cSent;
  static constexpr int32_t kId = 7;
  static constexpr std::chrono::milliseconds kBound{20000};

  void SetUp() override {
    m_pStreamer = std::make_unique<cHoldingTestStreamer>(".mpeg", cSegmentedProduction::kPacketSize,
                                                         cSegmentedProduction::kHeaderSize);
    m_pStreamer->set_Clock(m_pClock);
    m_pStreamer->set_Logger(m_pLogger);
    m_pStreamer->m_delegateSendPacketToOutput = m_capture.Callback();
  }
  void TearDown() override { m_pStreamer.reset(); }

  void Cue(const std::vector<uint8_t>& aCommands, bool bSegments, int32_t nId = kId) {
    cSegmentedProduction::Write(m_dir.Path(), nId, aCommands, bSegments);
    m_pStreamer->SetContentDirectory(nId, m_dir.Text());
    m_pStreamer->CueContent(nId);
  }

  // Once the send thread sleeps, moves the clock on (by default one time quantum).
  void Quantum(std::chrono::milliseconds duration = std::chrono::milliseconds(2000)) {
    ASSERT_TRUE(m_pClock->WaitForSleepers(1, kBound)) << "the send thread does not sleep";
    m_pClock->Advance(duration);
  }
  void WaitForSleepingSender(size_t nSleepers = 1) {
    ASSERT_TRUE(m_pClock->WaitForSleepers(nSleepers, kBound)) << "no sleeper on the clock";
  }
  void WaitForModules(size_t n) { ASSERT_TRUE(m_capture.WaitForCount(n, kBound)) << "expected " << n << " modules"; }
  void WaitForLog(const std::string& sMessage, size_t n = 1) {
    ASSERT_TRUE(m_pLogger->WaitFor(sMessage, n, kBound)) << "not logged: " << sMessage;
  }

  // Every module that reached the callback, each checked byte for byte against its number and
  // trigger command (so the checksum and the byte after the trigger are checked too).
  std::vector<cSent> Sent() const {
    std::vector<cSent> aSent;
    const auto aPackets = m_capture.Bytes();
    for (size_t i = 0; i < aPackets.size(); ++i) {
      cSent sent{};
      EXPECT_TRUE(cSegmentedProduction::Decode(aPackets[i], sent)) << "module " << i << " is malformed";
      aSent.push_back(sent);
    }
    return aSent;
  }

  // Milliseconds of the manual clock from its start to when packet nIndex arrived.
  int64_t SentAtMs(size_t nIndex) const {
    const auto aPackets = m_capture.Packets();
    if (nIndex >= aPackets.size()) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(aPackets[nIndex].dtAt - m_dtStart).count();
  }
  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_pClock->Now() - m_dtStart).count();
  }

  // Polls a condition that no event announces (a thread's end), up to kBound of real time.
  static bool WaitUntil(const std::function<bool()>& condition) { return waitUntil(condition, kBound); }

  // Index of the first log line with this text, or -1.
  long IndexOf(const std::string& sMessage) const {
    const auto aMessages = m_pLogger->Messages();
    for (size_t i = 0; i < aMessages.size(); ++i)
      if (aMessages[i] == sMessage) return static_cast<long>(i);
    return -1;
  }

  // Whether any line at this level begins with the text.
  bool AnyStartsWith(int32_t nLevel, const std::string& sPrefix) const {
    for (const auto& sMessage : m_pLogger->MessagesAt(nLevel))
      if (sMessage.rfind(sPrefix, 0) == 0) return true;
    return false;
  }

  // Runs fn and expects it to throw exactly tError with this message.
  template <typename tError, typename tFn>
  static void ExpectError(tFn fn, const std::string& sMessage) {
    try {
      fn();
      ADD_FAILURE() << "no error; expected: " << sMessage;
    } catch (const tError& error) {
      EXPECT_EQ(error.what(), sMessage);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected error: " << error.what();
    }
  }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  const tUtcTime m_dtStart = m_pClock->Now();
  std::shared_ptr<cCapturingLogger> m_pLogger = std::make_shared<cCapturingLogger>();
  cPacketCapture m_capture{m_pClock};
  // Last, so that it and its threads go first.
  std::unique_ptr<cHoldingTestStreamer> m_pStreamer;
};

}  // namespace Brenlow::Streamer::Testing
