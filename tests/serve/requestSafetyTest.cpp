// What keeps requests inside their bounds: the content root, the bearer token, the JSON bodies,
// who may reach the service (Host, Origin, Content-Type) and how many control calls wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/testFiles.h"
#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cBearerToken.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/cControlAdmission.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/cRequestGuard.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using Testing::cTempDir;
using Testing::writeText;

// Turns the outcome of a call into one number a table can hold. The 200 means that nothing was
// thrown, not that the call gave a status. An exception of another type is not caught here and so
// fails the test that made the call.
int statusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const cRequestError& error) {
    return error.get_Status();
  }
  return 200;
}

class contentRootTest : public testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so every row gets this tree afresh: folders
  // inside and beside the root, a link that leaves it, one that stays in it, and a plain file.
  contentRootTest() {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir.Path() / "root/news/today");
    fs::create_directories(m_dir.Path() / "outside");
    // The link's own path lies inside the root and its target does not, so the text of the path
    // alone cannot tell that it leads out.
    fs::create_directory_symlink(m_dir.Path() / "outside", m_dir.Path() / "root/escape");
    // A relative target is read from the folder that holds the link, so alias leads to root/news.
    fs::create_directory_symlink("news", m_dir.Path() / "root/alias");
    writeText(m_dir.Path() / "root/file", "x");
  }
  cTempDir m_dir;
};

// sResolved counts for rows with status 200 only; a refused row leaves it empty.
struct cDirCase {
  const char* sName;
  std::string sDir;  // "@" stands for the scratch folder
  int nStatus;
  const char* sResolved = "";  // under root, when accepted
};

void PrintTo(const cDirCase& dirCase, std::ostream* pOut) { *pOut << dirCase.sName; }

// Here 400 is a path that is malformed or no directory inside the root, and 403 one that lies
// outside. A ".." is refused even where it would end inside, as in news/../news. A missing path
// gives 400 inside the root but 403 outside, the same answer as for an existing folder there.
// "@/rootless" begins with the letters of "@/root", so a comparison of plain text prefixes would
// wrongly take it for a child.
const cDirCase kDirCases[] = {
    {"Relative", "news", 200, "news"},
    {"Nested", "news/today/", 200, "news/today"},
    {"TheRootItself", ".", 200, ""},
    {"AbsoluteInside", "@/root/news", 200, "news"},
    {"LinkInside", "alias", 200, "news"},
    {"DotDot", "news/../../outside", 400},
    {"DotDotThatStaysInside", "news/../news", 400},
    {"Backslash", "news\\..\\..\\outside", 400},
    {"Empty", "", 400},
    {"Missing", "nothing-here", 400},
    {"AFile", "file", 400},
    {"LinkOut", "escape", 403},
    {"ThroughLinkOut", "escape/", 403},
    {"AbsoluteOutside", "@/outside", 403},
    {"AbsoluteMissingOutside", "/etc/nothing-here", 403},
    {"RootPrefixIsNoParent", "@/rootless", 403},
};

// Adds the parameter by WithParamInterface, since TestWithParam would bring in testing::Test a
// second time beside the fixture's own.
class contentRootDirTest : public contentRootTest, public testing::WithParamInterface<cDirCase> {};

TEST_P(contentRootDirTest, ResolvesInsideTheRootOrRefuses) {
  const cContentRoot root(m_dir.Path() / "root");
  std::string sDir = GetParam().sDir;
  // The scratch folder's path is known at run time only, so the table writes "@/root/news" and the
  // "@" is replaced here, keeping the rest from its slash on.
  if (sDir.starts_with('@')) sDir = m_dir.Text() + sDir.substr(1);
  std::filesystem::path resolved;
  // resolved is assigned only when the call returns, so it stays empty after a refusal and is
  // compared for accepted rows alone.
  EXPECT_EQ(statusOf([&] { resolved = root.ResolveDirectory(sDir); }), GetParam().nStatus);
  if (GetParam().nStatus == 200) {
    // Canonical on the expected side too, because the scratch folder may itself be reached through
    // a link. An empty sResolved gives the root.
    EXPECT_EQ(resolved, std::filesystem::canonical(m_dir.Path() / "root" / GetParam().sResolved));
  }
}

INSTANTIATE_TEST_SUITE_P(Dirs, contentRootDirTest, testing::ValuesIn(kDirCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// The length limit is taken at 200 characters and refused at 201. A backslash is refused like a
// slash, although POSIX allows it in a file name.
TEST(contentRootBaseNameTest, TakesOnePlainFileNamePart) {
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("news"); }), 200);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(std::string(200, 'n')); }), 200);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(std::string(201, 'n')); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(""); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("a/b"); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("..\\b"); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(".."); }), 400);
}

TEST(bearerTokenTest, AdmitsOnlyTheTokenFromItsFile) {
  cTempDir dir;
  // The line end is no part of the token: the header below is admitted without it.
  writeText(dir.Path() / "token", "s3cret-token\n");
  const cBearerToken token(dir.Path() / "token");
  EXPECT_TRUE(token.get_Required());
  EXPECT_TRUE(token.Admits("Bearer s3cret-token"));
  // The scheme's name matches in any case; the token after it has to match exactly, neither one
  // character short nor one long.
  EXPECT_TRUE(token.Admits("bearer s3cret-token"));
  EXPECT_FALSE(token.Admits(""));
  EXPECT_FALSE(token.Admits("Bearer"));
  EXPECT_FALSE(token.Admits("Bearer s3cret-toke"));
  EXPECT_FALSE(token.Admits("Bearer s3cret-token2"));
  EXPECT_FALSE(token.Admits("Basic s3cret-token"));
  EXPECT_FALSE(token.Admits("s3cret-token"));

  // Without a token file nothing is asked for, so even an empty header is admitted.
  EXPECT_TRUE(cBearerToken(std::nullopt).Admits(""));
  // A file with nothing but a line end must stop the construction; an empty token would otherwise
  // be one that is easily matched.
  writeText(dir.Path() / "empty", "\n");
  EXPECT_THROW(cBearerToken(dir.Path() / "empty"), std::runtime_error);
  EXPECT_THROW(cBearerToken(dir.Path() / "missing"), std::runtime_error);
}

TEST(bearerTokenTest, ComparesEveryByteWhateverTheLengths) {
  EXPECT_TRUE(cBearerToken::equalInConstantTime("", ""));
  EXPECT_TRUE(cBearerToken::equalInConstantTime("abc", "abc"));
  EXPECT_FALSE(cBearerToken::equalInConstantTime("abc", "abd"));
  EXPECT_FALSE(cBearerToken::equalInConstantTime("abc", "ab"));
  EXPECT_FALSE(cBearerToken::equalInConstantTime("ab", "abc"));
  // The explicit length 2 keeps the zero byte in the string. If the shorter text were padded with
  // zeros, the two would look the same, so this row needs the lengths to count as well.
  EXPECT_FALSE(cBearerToken::equalInConstantTime(std::string("a\0", 2), "a"));
}

struct cBodyCase {
  const char* sName;
  const char* sBody;
  int nStatus;
};

void PrintTo(const cBodyCase& bodyCase, std::ostream* pOut) { *pOut << bodyCase.sName; }

// 2147483648 is one above INT32_MAX, and 18446744073709551615 is 2^64 - 1, which would turn into
// -1 if it were narrowed before its range is checked. Both must be refused, not wrapped.
const cBodyCase kBodyCases[] = {
    {"Good", R"({"dir": "news", "playtime": 7, "start_paused": true})", 200},
    {"Empty", "", 400},  // dir is missing
    {"Malformed", R"({"dir": "news", )", 400},
    {"NotAnObject", R"(["news", 7])", 400},
    {"UnknownField", R"({"dir": "news", "playtime": 7, "paused": true})", 400},
    {"PlaytimeAsText", R"({"dir": "news", "playtime": "7"})", 400},
    {"PlaytimeFraction", R"({"dir": "news", "playtime": 7.5})", 400},
    {"PlaytimeTooBig", R"({"dir": "news", "playtime": 2147483648})", 400},
    {"PlaytimeHuge", R"({"dir": "news", "playtime": 18446744073709551615})", 400},
    {"DirAsNumber", R"({"dir": 5, "playtime": 7})", 400},
    {"PausedAsNumber", R"({"dir": "news", "playtime": 7, "start_paused": 1})", 400},
};

class apiRequestTest : public testing::TestWithParam<cBodyCase> {};

TEST_P(apiRequestTest, ChecksEveryFieldOfAPlayBody) {
  // The constructor and the three reads share one lambda, so a row states that a body is refused
  // somewhere on this path, not at which step.
  EXPECT_EQ(statusOf([] {
              const cApiRequest request(GetParam().sBody, {"dir", "playtime", "start_paused"});
              (void)request.RequiredString("dir");
              (void)request.RequiredInteger("playtime", INT32_MIN, INT32_MAX);
              (void)request.Bool("start_paused");
            }),
            GetParam().nStatus);
}

INSTANTIATE_TEST_SUITE_P(Bodies, apiRequestTest, testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.sName); });

struct cGuardCase {
  const char* sName;
  cRequestGuard::cRequest request;
  int nStatus;  // 0: let in
};

void PrintTo(const cGuardCase& guardCase, std::ostream* pOut) { *pOut << guardCase.sName; }

// A service on 127.0.0.1:8080 with hosts = ["studio.example", "proxy.example:443"], no token.
cRequestGuard::cRequest get(std::string_view sHost, std::string_view sLocal = "127.0.0.1") {
  // The values go by position: method, Host, Origin, fetch site, Content-Type, Content-Length, one
  // left empty here, Authorization and the local address. A field put in the middle of cRequest
  // would shift those after it.
  return {"GET", sHost, "", "", "", "", "", "", sLocal};
}
// The defaults describe a JSON body of 2 bytes with no word on the site it came from, so a row
// names just what it changes.
cRequestGuard::cRequest post(std::string_view sOrigin, std::string_view sContentType = "application/json",
                             std::string_view sContentLength = "2", std::string_view sFetchSite = "") {
  return {"POST", "127.0.0.1:8080", sOrigin, sFetchSite, sContentType, sContentLength, "", "", "127.0.0.1"};
}

// A missing Host gives 400, a wrong one 421. A listed host without a port goes with the service's
// port, 8080; one listed with 443 is taken on 443 and not on 8080. For a POST without Origin the
// fetch site decides: "none" and an absent value pass, "same-site" does not. No type is needed
// without a body, but a form type is refused even at length 0.
const cGuardCase kGuardCases[] = {
    {"OwnAddress", get("127.0.0.1:8080"), 0},
    {"Localhost", get("localhost:8080"), 0},
    {"LocalhostInCapitals", get("LocalHost:8080"), 0},
    {"Ipv6Loopback", get("[::1]:8080"), 0},
    {"Ipv6LoopbackOnADualStackSocket", get("[::1]:8080", "::ffff:127.0.0.1"), 0},
    {"AHostOfTheList", get("studio.example:8080"), 0},
    {"AHostOfTheListWithItsPort", get("proxy.example:443"), 0},
    {"AHostOfTheListOnAnotherPort", get("proxy.example:8080"), 421},
    {"AnotherName", get("evil.example:8080"), 421},
    {"AnotherPort", get("127.0.0.1:8081"), 421},
    {"NoPort", get("127.0.0.1"), 421},
    {"ANameThatEndsLikeOurs", get("127.0.0.1.evil.example:8080"), 421},
    {"NoHostNameAtAll", get(":8080"), 421},
    {"NoHostHeader", {"GET", std::nullopt, "", "", "", "", "", "", "127.0.0.1"}, 400},
    {"TheAddressItCameTo", get("10.0.0.7:8080", "10.0.0.7"), 0},
    {"SameOrigin", post("http://127.0.0.1:8080"), 0},
    {"NoOrigin", post(""), 0},
    {"AnotherOrigin", post("http://evil.example"), 403},
    {"AnotherSchemeOfTheSameHost", post("https://127.0.0.1:8080"), 403},
    {"AnotherPortOfTheSameHost", post("http://127.0.0.1:3000"), 403},
    {"AnOpaqueOrigin", post("null"), 403},
    {"AnotherSiteWithoutOrigin", post("", "application/json", "2", "cross-site"), 403},
    {"TheSameSiteButAnotherOrigin", post("", "application/json", "2", "same-site"), 403},
    {"TypedByTheUser", post("", "application/json", "2", "none"), 0},
    {"JsonWithACharset", post("", "Application/JSON; charset=utf-8"), 0},
    {"TextPlain", post("", "text/plain;charset=UTF-8"), 415},
    {"AForm", post("", "application/x-www-form-urlencoded"), 415},
    {"ABodyWithoutType", post("", ""), 415},
    {"NoBodyNoType", post("", "", "0"), 0},
    {"NoBodyNoLengthNoType", post("", "", ""), 0},
    {"AnEmptyFormIsStillAForm", post("", "application/x-www-form-urlencoded", "0"), 415},
};

class requestGuardTest : public testing::TestWithParam<cGuardCase> {};

TEST_P(requestGuardTest, LetsInOnlyTheServicesOwnClients) {
  const cBearerToken noToken(std::nullopt);
  // parseHost gives an optional that is dereferenced at once, so the texts written here have to be
  // valid hosts.
  cRequestGuard guard("127.0.0.1", {*cRequestGuard::parseHost("studio.example"), *cRequestGuard::parseHost("proxy.example:443")},
                      noToken);
  guard.set_Port(8080);
  const auto refusal = guard.Check(GetParam().request);
  EXPECT_EQ(refusal ? refusal->nStatus : 0, GetParam().nStatus) << (refusal ? refusal->sReason : "let in");
}

INSTANTIATE_TEST_SUITE_P(Requests, requestGuardTest, testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(requestGuardTest, OnAWildcardAddressTheAddressARequestCameToIsTheServices) {
  const cBearerToken noToken(std::nullopt);
  cRequestGuard guard("::", {}, noToken);
  guard.set_Port(8080);
  const auto statusOfHost = [&guard](std::string_view sHost, std::string_view sLocal) {
    const auto refusal = guard.Check({"GET", sHost, "", "", "", "", "", "", sLocal});
    return refusal ? refusal->nStatus : 0;
  };
  // The socket reports an IPv4 client's target in its IPv6-mapped form, which has to match the
  // plain IPv4 address in Host.
  EXPECT_EQ(statusOfHost("10.0.0.7:8080", "::ffff:10.0.0.7"), 0);
  EXPECT_EQ(statusOfHost("[2001:db8::7]:8080", "2001:db8::7"), 0);
  EXPECT_EQ(statusOfHost("localhost:8080", "10.0.0.7"), 0);  // through a tunnel
  // The loopback address counts as the service's own only on a connection that came to it, unlike
  // the name localhost, which is taken on either.
  EXPECT_EQ(statusOfHost("127.0.0.1:8080", "10.0.0.7"), 421);
  EXPECT_EQ(statusOfHost("10.0.0.8:8080", "10.0.0.7"), 421);
  EXPECT_EQ(statusOfHost("127.0.0.1:8080", "127.0.0.1"), 0);
}

TEST(requestGuardTest, WithATokenAnOriginOfAnotherSiteIsRefusedBeforeTheTokenIsAskedFor) {
  cTempDir dir;
  writeText(dir.Path() / "token", "t0ken\n");
  const cBearerToken token(dir.Path() / "token");
  cRequestGuard guard("0.0.0.0", {}, token);
  guard.set_Port(8080);
  cRequestGuard::cRequest request{"POST", "10.0.0.7:8080", "http://evil.example", "", "application/json", "2", "",
                                  "Bearer t0ken", "10.0.0.7"};
  // The token in this request is right, so the 403 comes from the Origin alone. The next two steps
  // change one field each: a matching Origin lets it in, then a wrong token gives 401.
  EXPECT_EQ(guard.Check(request)->nStatus, 403);
  request.sOrigin = "http://10.0.0.7:8080";
  EXPECT_FALSE(guard.Check(request));
  request.sAuthorization = "Bearer wrong";
  EXPECT_EQ(guard.Check(request)->nStatus, 401);
  // Reading needs no token.
  EXPECT_FALSE(guard.Check({"GET", "10.0.0.7:8080", "", "", "", "", "", "", "10.0.0.7"}));
}

TEST(requestGuardTest, ReadsHostsAsAHostHeaderAndTheConfigurationWriteThem) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // Names come back in lower case and IPv6 addresses keep their brackets.
  EXPECT_EQ(cRequestGuard::parseHost("Studio.Example"), (cRequestGuard::cHost{"studio.example", std::nullopt}));
  EXPECT_EQ(cRequestGuard::parseHost("a.example:443"), (cRequestGuard::cHost{"a.example", 443}));
  EXPECT_EQ(cRequestGuard::parseHost("[::1]:80"), (cRequestGuard::cHost{"[::1]", 80}));
  EXPECT_EQ(cRequestGuard::parseHost("[FE80::1]"), (cRequestGuard::cHost{"[fe80::1]", std::nullopt}));
  // A colon needs a port from 1 to 65535 behind it, a bracket needs its partner, and "*" is no
  // wildcard but a bad name.
  for (const char* sBad : {"", "http://a.example", "a.example/", "a b", "a.example:", "a.example:0", "a.example:65536",
                           "[::1", "[zz]:80", "[::1]80", "a..example", ".a", "a.", "*"})
    EXPECT_FALSE(cRequestGuard::parseHost(sBad)) << sBad;
}

TEST(controlAdmissionTest, BoundsTheControlCallsPerChannelAndInAll) {
  cControlAdmission admission;
  // A ticket holds its place for as long as it lives, so the vector is what keeps the calls
  // counted.
  std::vector<cControlAdmission::cTicket> aTickets;
  for (size_t n = 0; n < cControlAdmission::smk_nMaxCallsPerChannel; ++n) aTickets.push_back(admission.Admit("news"));
  EXPECT_EQ(statusOf([&] { (void)admission.Admit("news"); }), 503);
  // Another channel still gets its calls in, up to the bound in all.
  size_t nChannel = 0;
  // The division by 2 gives ch0, ch0, ch1, ch1 and so on: two calls a channel, so that the bound
  // in all is reached before any of these channels fills up.
  while (aTickets.size() < cControlAdmission::smk_nMaxCalls)
    aTickets.push_back(admission.Admit("ch" + std::to_string(nChannel++ / 2)));
  // This channel has no calls yet, so the refusal can come from the bound in all only.
  EXPECT_EQ(statusOf([&] { (void)admission.Admit("sport"); }), 503);
  EXPECT_EQ(admission.get_Calls(), cControlAdmission::smk_nMaxCalls);
  // A call that ends makes room.
  aTickets.erase(aTickets.begin());
  // The ticket erased was the first, one of "news", which frees a place under both bounds at once.
  // Erasing also moves the others down, and the count of 0 at the end shows that moved tickets
  // release their place just once.
  EXPECT_EQ(statusOf([&] { aTickets.push_back(admission.Admit("news")); }), 200);
  aTickets.clear();
  EXPECT_EQ(admission.get_Calls(), 0u);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
