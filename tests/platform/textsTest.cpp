/*
 * Checks that trimming strips ASCII white space from both ends but not the middle, and that
 * lower-casing leaves the bytes of a non-ASCII letter alone.
 */
#include "Streamer/platform/texts.h"

#include <gtest/gtest.h>

namespace Brenlow::Streamer {
namespace {

TEST(textsTest, TrimWhiteSpaceRemovesOnlyTheEnds) {
  EXPECT_EQ(trimWhiteSpace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trimWhiteSpace("   "), "");
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not white space here
}

TEST(textsTest, LowerCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(lowerCase("MotoRola SA-1"), "motorola sa-1");
  EXPECT_EQ(lowerCase("\xC3\x84"), "\xC3\x84");
}

}  // namespace
}  // namespace Brenlow::Streamer
