#include "Streamer/platform/messages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Brenlow::Streamer {
namespace {

TEST(messagesTest, FillsNumberedPlaceholders) {
  EXPECT_EQ(formatMessage("Cueing playtime ID {0}", int32_t{-77}), "Cueing playtime ID -77");
  EXPECT_EQ(formatMessage("Sizes: Module = {0}; Static = {1}; Dynamic = {2}", 940, 752, 188),
            "Sizes: Module = 940; Static = 752; Dynamic = 188");
  EXPECT_EQ(formatMessage("{1} before {0}, {1} again", "zero", std::string("one")), "one before zero, one again");
  EXPECT_EQ(formatMessage("no placeholders"), "no placeholders");
  EXPECT_EQ(formatMessage("Paused: {0}", boolText(true)), "Paused: True");
  EXPECT_EQ(formatMessage("{0}", int64_t{1} << 40), "1099511627776");
}

// A message made while another is being delivered on the same thread keeps the outer one whole.
TEST(messagesTest, ANestedMessageTextLeavesTheOuterOneAlone) {
  cMessageText outer;
  const std::string& sOuter = outer.Format("Playtime ID {0} is in directory {1}", 7, "/srv/itv/7\\");
  {
    cMessageText inner;
    EXPECT_EQ(inner.Format("Skipping {0} modules", 3), "Skipping 3 modules");
  }
  EXPECT_EQ(sOuter, "Playtime ID 7 is in directory /srv/itv/7\\");
  // The next message after both reuses the thread's text.
  EXPECT_EQ(outer.Format("Time: {0}", cTimeOfDay{kEarliestUtcTime + std::chrono::milliseconds(1500)}),
            "Time: 00:00:01.5000000");
}

TEST(messagesTest, BoolText) {
  EXPECT_STREQ(boolText(true), "True");
  EXPECT_STREQ(boolText(false), "False");
}

}  // namespace
}  // namespace Brenlow::Streamer
