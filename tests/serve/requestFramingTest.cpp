// Where a request ends in what a connection has sent so far, and which framing is refused.
#include <gtest/gtest.h>

#include "tools/streamer/serve/cRequestFraming.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using eVerdict = cRequestFraming::eVerdict;

// nLength is ignored for eIncomplete, while bExpectsContinue is compared in every state, so a row
// that leaves it out expects false.
struct cFramingCase {
  const char* sName;
  std::string sBytes;
  eVerdict eState;
  size_t nLength = 0;  // eComplete: of the request, 0 for all the bytes; eRefused: the status
  bool bExpectsContinue = false;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name and not as a dump of the struct.
void PrintTo(const cFramingCase& framingCase, std::ostream* pOut) { *pOut << framingCase.sName; }

// Ends after the Host line without the blank line, so each row adds its own framing headers and
// closes the head itself.
const std::string kHead = "POST /api/channels/news/play HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
// Exactly 30 bytes, the number the Content-Length rows state, so a change here has to change them
// too.
const std::string kBody = R"({"dir": "news", "playtime": 1})";

// Chunk sizes are hexadecimal: 10 asks for 16 bytes, so the two given are too few, and 10001 is
// 65537, one past the limit of 65536. The 18 of TheNextRequestBehind is a request line of 14 bytes
// and two line ends of 2. HeadOverTheLimit has no blank line: an unfinished head is refused once
// it is too long, not waited for.
const cFramingCase kFramingCases[] = {
    {"HeadOnly", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", eVerdict::eComplete},
    {"HeadNotYetWhole", "GET /healthz HTTP/1.1\r\nHost: x\r\n", eVerdict::eIncomplete},
    {"BareLineFeeds", "GET /healthz HTTP/1.1\nHost: x\n\n", eVerdict::eComplete},
    {"TheNextRequestBehind", "GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n", eVerdict::eComplete, 18},
    {"ContentLength", kHead + "Content-Length: 30\r\n\r\n" + kBody, eVerdict::eComplete},
    {"ContentLengthNotYetThere", kHead + "Content-Length: 30\r\n\r\n" + kBody.substr(0, 10), eVerdict::eIncomplete},
    {"ContinueAsked", kHead + "Content-Length: 30\r\nExpect: 100-continue\r\n\r\n", eVerdict::eIncomplete, 0, true},
    {"ContinueAskedOfAWholeOne", kHead + "Content-Length: 0\r\nExpect: 100-continue\r\n\r\n", eVerdict::eComplete},
    {"NamesInAnyCase", kHead + "content-LENGTH:   30  \r\n\r\n" + kBody, eVerdict::eComplete},
    {"TwoLengthsThatAgree", kHead + "Content-Length: 30\r\nContent-Length: 30\r\n\r\n" + kBody, eVerdict::eComplete},
    {"TwoLengthsThatDiffer", kHead + "Content-Length: 30\r\nContent-Length: 31\r\n\r\n", eVerdict::eRefused, 400},
    {"LengthNoNumber", kHead + "Content-Length: x\r\n\r\n", eVerdict::eRefused, 400},
    {"LengthNegative", kHead + "Content-Length: -1\r\n\r\n", eVerdict::eRefused, 400},
    {"LengthList", kHead + "Content-Length: 1,2\r\n\r\n", eVerdict::eRefused, 400},
    {"LengthBeyondAnyNumber", kHead + "Content-Length: 99999999999999999999\r\n\r\n", eVerdict::eRefused, 400},
    {"BodyOverTheLimit", kHead + "Content-Length: 65537\r\n\r\n", eVerdict::eRefused, 413},
    {"BodyAtTheLimit", kHead + "Content-Length: 65536\r\n\r\n", eVerdict::eIncomplete},
    {"HeadOverTheLimit", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), eVerdict::eRefused, 431},
    {"Chunked", kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n: 1\r\n1;ext=x\r\n}\r\n0\r\n\r\n",
     eVerdict::eComplete},
    {"ChunkedWithTrailer", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-T: 1\r\n\r\n", eVerdict::eComplete},
    {"ChunkedNotYetEnded", kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", eVerdict::eIncomplete},
    {"ChunkShorterThanItsSize", kHead + "Transfer-Encoding: chunked\r\n\r\n10\r\n{}\r\n", eVerdict::eIncomplete},
    {"ChunkLongerThanItsSize", kHead + "Transfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", eVerdict::eRefused, 400},
    {"ChunkSizeNoNumber", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", eVerdict::eRefused, 400},
    {"ChunkSizeHuge", kHead + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", eVerdict::eRefused, 413},
    {"ChunksOverTheLimit", kHead + "Transfer-Encoding: chunked\r\n\r\n10001\r\n", eVerdict::eRefused, 413},
    {"ChunkedAndALength", kHead + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", eVerdict::eRefused, 400},
    {"AnotherCoding", kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", eVerdict::eRefused, 400},
};

class requestFramingTest : public testing::TestWithParam<cFramingCase> {};

TEST_P(requestFramingTest, FindsTheEndOfTheRequestOrRefusesItsFraming) {
  const cRequestFraming framing(64 * 1024, 64 * 1024);
  const cRequestFraming::cResult result = framing.Frame(GetParam().sBytes);
  // Fatal, because the checks below read nLength and nStatus by this state and would compare the
  // wrong things after a mismatch.
  ASSERT_EQ(result.eState, GetParam().eState) << result.sReason;
  if (result.eState == eVerdict::eComplete) {
    // A row's 0 becomes the size of its bytes; a length given outright, as 18, shows that what
    // follows the request is not counted.
    EXPECT_EQ(result.nLength, GetParam().nLength ? GetParam().nLength : GetParam().sBytes.size());
  }
  if (result.eState == eVerdict::eRefused) {
    EXPECT_EQ(result.nStatus, static_cast<int>(GetParam().nLength));
    EXPECT_FALSE(result.sReason.empty());
  }
  // Checked for whole requests too: one that asks for 100-continue but has its body of 0 bytes
  // already must not report it.
  EXPECT_EQ(result.bExpectsContinue, GetParam().bExpectsContinue);
}

INSTANTIATE_TEST_SUITE_P(Requests, requestFramingTest, testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(requestFramingTest, ARequestSentAByteAtATimeIsWholeOnlyAtItsLastByte) {
  const cRequestFraming framing(64 * 1024, 64 * 1024);
  const std::string sRequest = kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n: 1\r\n1\r\n}\r\n0\r\n\r\n";
  // Tries each proper prefix, from the empty one to all but the last byte, against one framing
  // object, each time from the first byte on. A verdict of eRefused on a half-received chunk size
  // or line end would fail here as well as an early eComplete.
  for (size_t n = 0; n < sRequest.size(); ++n)
    ASSERT_EQ(framing.Frame(std::string_view(sRequest).substr(0, n)).eState, eVerdict::eIncomplete) << n;
  EXPECT_EQ(framing.Frame(sRequest).nLength, sRequest.size());
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
