/*
 * Checks the cue source URL parser with two tables, one test for each row. A good row pairs a URL
 * with a function that checks the parsed fields; a bad row pairs it with text that the exception's
 * message must contain. A separate test checks that a passphrase written into the URL is not
 * repeated in the error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/streamer/cues/cCueSourceUrl.h"

using namespace Brenlow::Streamer::Tool::Cues;
using eKind = cCueSourceUrl::eKind;
using eMode = cCueSourceUrl::eSrtMode;

namespace {

// The check is a function because each URL is about different fields; a row tests just those that
// matter to it.
struct cGoodUrl {
  std::string sUrl;
  std::function<void(const cCueSourceUrl&)> check;
};

class cCueSourceUrlGoodTest : public testing::TestWithParam<cGoodUrl> {};

TEST_P(cCueSourceUrlGoodTest, Parses) { GetParam().check(cCueSourceUrl::Parse(GetParam().sUrl)); }

const cGoodUrl kGood[] = {
    {"udp://239.1.1.1:6000",
     [](const cCueSourceUrl& u) {
       EXPECT_EQ(u.eType, eKind::eUdp);
       EXPECT_EQ(u.sHost, "239.1.1.1");
       EXPECT_EQ(u.nPort, 6000);
       // Without program= in the query the programme stays unset, which differs from any number:
       // program=0 is refused in the bad table.
       EXPECT_FALSE(u.nProgram);
     }},
    {"udp://@239.1.1.1:6000?iface=eth1&source=10.0.0.5&buffer=8388608&program=3",
     [](const cCueSourceUrl& u) {
       // The @ before the address is not part of the host.
       EXPECT_EQ(u.sHost, "239.1.1.1");
       EXPECT_EQ(u.sInterface, "eth1");
       EXPECT_EQ(u.sSource, "10.0.0.5");
       EXPECT_EQ(u.nBufferBytes, 8388608);
       EXPECT_EQ(u.nProgram, 3);
     }},
    {"udp://:6000", [](const cCueSourceUrl& u) { EXPECT_TRUE(u.sHost.empty()); }},
    {"rtp://[ff15::1]:5004", [](const cCueSourceUrl& u) {
       EXPECT_EQ(u.eType, eKind::eRtp);
       // The brackets separate the colons of the IPv6 address from the one before the port, and
       // are dropped from the host.
       EXPECT_EQ(u.sHost, "ff15::1");
       EXPECT_EQ(u.nPort, 5004);
     }},
    {"srt://encoder.example:9000?latency=200&streamid=cues/1", [](const cCueSourceUrl& u) {
       EXPECT_EQ(u.eType, eKind::eSrt);
       EXPECT_EQ(u.eMode, eMode::eCaller);
       EXPECT_EQ(u.nLatencyMs, 200);
       EXPECT_EQ(u.sStreamId, "cues/1");
     }},
    {"srt://:9000", [](const cCueSourceUrl& u) { EXPECT_EQ(u.eMode, eMode::eListener); }},
    {"srt://127.0.0.1:9000?mode=listener&passphrase_file=/etc/streamer/srt.key&pbkeylen=32",
     [](const cCueSourceUrl& u) {
       // A mode in the query wins over that default: there is a host here, yet the source listens.
       EXPECT_EQ(u.eMode, eMode::eListener);
       EXPECT_EQ(u.sPassphraseFile, "/etc/streamer/srt.key");
       EXPECT_EQ(u.nKeyLength, 32);
     }},
};

INSTANTIATE_TEST_SUITE_P(Urls, cCueSourceUrlGoodTest, testing::ValuesIn(kGood));

struct cBadUrl {
  std::string sUrl;
  std::string sNamed;  // what the one line must name
};

class cCueSourceUrlBadTest : public testing::TestWithParam<cBadUrl> {};

// The text is searched for as a part of the message, so a row can hold just the words that matter.
// The message must also have no line break.
TEST_P(cCueSourceUrlBadTest, OneLineNamesTheValueAtFault) {
  try {
    cCueSourceUrl::Parse(GetParam().sUrl);
    // Reached only when Parse did not throw. An exception not derived from std::runtime_error is
    // not caught here and fails the test as well.
    FAIL() << "accepted " << GetParam().sUrl;
  } catch (const std::runtime_error& e) {
    const std::string sWhat = e.what();
    EXPECT_NE(sWhat.find(GetParam().sNamed), std::string::npos) << sWhat;
    EXPECT_EQ(sWhat.find('\n'), std::string::npos) << sWhat;
  }
}

// Ports are tried on both sides of the range, 0 and 70000. Options belong to a scheme: mode is
// refused for udp and iface for srt, though each is valid for the other.
const cBadUrl kBad[] = {
    {"239.1.1.1:6000", "udp://, rtp:// or srt://"},
    {"http://239.1.1.1:6000", "\"http\""},
    {"udp://239.1.1.1", "ADDRESS:PORT"},
    {"udp://239.1.1.1:70000", "\"239.1.1.1:70000\": the port must be a number from 1 to 65535"},
    {"udp://239.1.1.1:x", "\"239.1.1.1:x\": the port must be"},
    {"udp://:0", "\":0\": the port must be a number from 1 to 65535"},
    {"udp://ff15::1:5004", "brackets"},
    {"udp://[ff15::1:5004", "[IPv6]:PORT"},
    {"udp://239.1.1.1:6000?ttl=4", "\"ttl\""},
    {"udp://239.1.1.1:6000?iface", "\"iface\" has no value"},
    {"udp://239.1.1.1:6000?program=0", "program=0"},
    {"udp://239.1.1.1:6000?buffer=12", "buffer=12"},
    {"udp://:6000?source=10.0.0.1", "source="},
    {"udp://239.1.1.1:6000?mode=caller", "\"mode\""},
    {"srt://:9000?mode=rendezvous", "mode=rendezvous"},
    {"srt://:9000?mode=caller", "mode=caller needs a host"},
    {"srt://h:9000?passphrase=secret1234", "passphrase_file"},
    {"srt://h:9000?pbkeylen=20", "pbkeylen=20"},
    {"srt://h:9000?latency=-1", "latency=-1"},
    {"srt://h:9000?iface=eth0", "\"iface\""},
};

INSTANTIATE_TEST_SUITE_P(Urls, cCueSourceUrlBadTest, testing::ValuesIn(kBad));

// Looks at the message alone; that passphrase= is refused at all is checked by a row of the bad
// table.
TEST(cCueSourceUrlTest, PassphraseNeverInTheMessage) {
  try {
    cCueSourceUrl::Parse("srt://h:9000?passphrase=verysecretphrase");
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("verysecretphrase"), std::string::npos) << e.what();
  }
}

}  // namespace
