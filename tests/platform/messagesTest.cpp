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

TEST(messagesTest, BoolText) {
  EXPECT_STREQ(boolText(true), "True");
  EXPECT_STREQ(boolText(false), "False");
}

}  // namespace
}  // namespace Brenlow::Streamer
