/*
 * Checks the process-wide handler that debugAssert calls when its condition is false and that
 * setDebugAssertHandler swaps, returning the one before. The fixture installs a recording handler
 * for each test and restores the earlier one, so tests do not affect each other. With no handler
 * set, a failure goes to standard error, or nowhere when NDEBUG is defined.
 */
#include "Streamer/platform/debugAssert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Brenlow::Streamer {
namespace {

// Installs a handler that records the messages, and puts the previous one back.
class cDebugAssertTest : public testing::Test {
protected:
  cDebugAssertTest()
      : m_previous(setDebugAssertHandler([this](std::string_view sMessage) { m_asMessages.emplace_back(sMessage); })) {}
  ~cDebugAssertTest() override { setDebugAssertHandler(m_previous); }

  // Must stay above m_previous, whose initialiser installs the handler that writes here.
  std::vector<std::string> m_asMessages;
  tDebugAssertHandler m_previous;
};

TEST_F(cDebugAssertTest, HandlerSeesOnlyFailedAssertions) {
  debugAssert(true, "holds");
  debugAssert(false, "broken invariant");
  debugAssert(1 + 1 == 3);
  EXPECT_EQ(m_asMessages, (std::vector<std::string>{"broken invariant", ""}));
}

TEST_F(cDebugAssertTest, EmptyHandlerRestoresTheDefault) {
  const tDebugAssertHandler mine = setDebugAssertHandler({});
  ASSERT_TRUE(mine);

  testing::internal::CaptureStderr();
  debugAssert(false, "to standard error");
  const std::string sError = testing::internal::GetCapturedStderr();
#ifdef NDEBUG
  EXPECT_EQ(sError, "");
#else
  EXPECT_EQ(sError, "Debug assertion failed: to standard error\n");
#endif
  EXPECT_TRUE(m_asMessages.empty());

  EXPECT_FALSE(setDebugAssertHandler(mine));  // the default comes back as the empty handler
  debugAssert(false, "mine again");
  EXPECT_EQ(m_asMessages, (std::vector<std::string>{"mine again"}));
}

TEST_F(cDebugAssertTest, HandlerMayBeReplacedWhileOthersAssert) {
  std::atomic<int> nCalls{0};
  const tDebugAssertHandler counting = [&nCalls](std::string_view) { ++nCalls; };
  // Takes the place of the recording handler, whose vector cannot take calls from several threads
  // at once.
  setDebugAssertHandler(counting);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) debugAssert(false, "busy");
      });
    }
    // Each swap installs the same counter, so no call may be lost: 3 threads of 200 make 600.
    for (int i = 0; i < 200; ++i) setDebugAssertHandler(counting);
  }
  EXPECT_EQ(nCalls.load(), 600);
}

}  // namespace
}  // namespace Brenlow::Streamer
