/*
 * Checks how an address text is split into host and port, and which message a refused text gets.
 * Each row of one table runs as a test of its own: a row with an expected address must parse to it
 * and survive being written and read again, while a row without one must throw
 * std::invalid_argument with exactly the given message. The lowest port allowed and the default
 * host are arguments of the parser, so the same text can pass in one row and fail in another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "tools/streamer/common/hostPort.h"

namespace Brenlow::Streamer::Tool {
namespace {

constexpr uint16_t kListen = 0;       // an address to listen on: 0 lets the system choose
constexpr uint16_t kDestination = 1;  // a destination: a port of its own

struct cHostPortCase {
  const char* sName;
  const char* sText;
  uint16_t nMinPort;
  const char* sDefaultHost;
  std::optional<cHostPort> expected;  // none: refused, with sWhy
  const char* sWhy;
};

const cHostPortCase kCases[] = {
    {"ListenLowest", "127.0.0.1:0", kListen, "", cHostPort{"127.0.0.1", 0}, ""},
    {"ListenHighest", "127.0.0.1:65535", kListen, "", cHostPort{"127.0.0.1", 65535}, ""},
    {"ListenAbove", "127.0.0.1:65536", kListen, "", std::nullopt, "the port must be a number from 0 to 65535"},
    {"DestinationLowest", "127.0.0.1:1", kDestination, "", cHostPort{"127.0.0.1", 1}, ""},
    {"DestinationHighest", "[::1]:65535", kDestination, "", cHostPort{"::1", 65535}, ""},
    {"DestinationZero", "127.0.0.1:0", kDestination, "", std::nullopt, "the port must be a number from 1 to 65535"},
    {"DestinationAbove", "[::1]:65536", kDestination, "", std::nullopt, "the port must be a number from 1 to 65535"},
    {"PlusSignedPort", "127.0.0.1:+80", kDestination, "", cHostPort{"127.0.0.1", 80}, ""},
    {"NegativePort", "127.0.0.1:-1", kListen, "", std::nullopt, "the port must be a number from 0 to 65535"},
    {"PortWithASpace", "127.0.0.1: 80", kDestination, "", std::nullopt, "the port must be a number from 1 to 65535"},
    {"PortAloneTakesTheDefaultHost", "8080", kListen, "127.0.0.1", cHostPort{"127.0.0.1", 8080}, ""},
    {"ColonPortTakesTheDefaultHost", ":8080", kListen, "127.0.0.1", cHostPort{"127.0.0.1", 8080}, ""},
    {"NoHostAndNoDefault", ":8080", kDestination, "", std::nullopt, "expected HOST:PORT (the host is missing)"},
    {"NoPort", "localhost", kDestination, "", std::nullopt, "expected HOST:PORT"},
    {"UnclosedBracket", "[::1:5000", kDestination, "", std::nullopt, "expected [IPv6]:PORT"},
};

class hostPortTest : public testing::TestWithParam<cHostPortCase> {};

// Listen and output addresses share these rules; only the lowest port differs.
TEST_P(hostPortTest, ReadsTheRangeItsUseAllowsAndNamesWhatIsWrong) {
  const cHostPortCase& c = GetParam();
  if (!c.expected) {
    try {
      (void)parseHostPort(c.sText, c.nMinPort, c.sDefaultHost);
      // FAIL returns from the test body and throws nothing by default, so the handler below sees
      // only what the parser throws.
      FAIL() << c.sText << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.sWhy);
    }
    return;
  }
  const cHostPort hostPort = parseHostPort(c.sText, c.nMinPort, c.sDefaultHost);
  EXPECT_EQ(hostPort.sHost, c.expected->sHost);
  EXPECT_EQ(hostPort.nPort, c.expected->nPort);
  // What hostPortText writes reads back as the same address.
  const cHostPort again = parseHostPort(hostPortText(hostPort), c.nMinPort);
  EXPECT_EQ(again.sHost, hostPort.sHost);
  EXPECT_EQ(again.nPort, hostPort.nPort);
}

INSTANTIATE_TEST_SUITE_P(Addresses, hostPortTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Tool
