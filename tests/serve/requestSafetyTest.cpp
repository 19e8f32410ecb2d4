// What keeps requests inside their bounds: the content root, the bearer token, the JSON bodies.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/testFiles.h"
#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cBearerToken.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using Testing::cTempDir;
using Testing::writeText;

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
  contentRootTest() {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir.Path() / "root/news/today");
    fs::create_directories(m_dir.Path() / "outside");
    fs::create_directory_symlink(m_dir.Path() / "outside", m_dir.Path() / "root/escape");
    fs::create_directory_symlink("news", m_dir.Path() / "root/alias");
    writeText(m_dir.Path() / "root/file", "x");
  }
  cTempDir m_dir;
};

struct cDirCase {
  const char* sName;
  std::string sDir;  // "@" stands for the scratch folder
  int nStatus;
  const char* sResolved = "";  // under root, when accepted
};

void PrintTo(const cDirCase& dirCase, std::ostream* pOut) { *pOut << dirCase.sName; }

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

class contentRootDirTest : public contentRootTest, public testing::WithParamInterface<cDirCase> {};

TEST_P(contentRootDirTest, ResolvesInsideTheRootOrRefuses) {
  const cContentRoot root(m_dir.Path() / "root");
  std::string sDir = GetParam().sDir;
  if (sDir.starts_with('@')) sDir = m_dir.Text() + sDir.substr(1);
  std::filesystem::path resolved;
  EXPECT_EQ(statusOf([&] { resolved = root.ResolveDirectory(sDir); }), GetParam().nStatus);
  if (GetParam().nStatus == 200) {
    EXPECT_EQ(resolved, std::filesystem::canonical(m_dir.Path() / "root" / GetParam().sResolved));
  }
}

INSTANTIATE_TEST_SUITE_P(Dirs, contentRootDirTest, testing::ValuesIn(kDirCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(contentRootBaseNameTest, TakesOnePlainFileNamePart) {
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("news"); }), 200);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(""); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("a/b"); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName("..\\b"); }), 400);
  EXPECT_EQ(statusOf([] { cContentRoot::CheckBaseName(".."); }), 400);
}

TEST(bearerTokenTest, AdmitsOnlyTheTokenFromItsFile) {
  cTempDir dir;
  writeText(dir.Path() / "token", "s3cret-token\n");
  const cBearerToken token(dir.Path() / "token");
  EXPECT_TRUE(token.get_Required());
  EXPECT_TRUE(token.Admits("Bearer s3cret-token"));
  EXPECT_TRUE(token.Admits("bearer s3cret-token"));
  EXPECT_FALSE(token.Admits(""));
  EXPECT_FALSE(token.Admits("Bearer"));
  EXPECT_FALSE(token.Admits("Bearer s3cret-toke"));
  EXPECT_FALSE(token.Admits("Bearer s3cret-token2"));
  EXPECT_FALSE(token.Admits("Basic s3cret-token"));
  EXPECT_FALSE(token.Admits("s3cret-token"));

  EXPECT_TRUE(cBearerToken(std::nullopt).Admits(""));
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
  EXPECT_FALSE(cBearerToken::equalInConstantTime(std::string("a\0", 2), "a"));
}

struct cBodyCase {
  const char* sName;
  const char* sBody;
  int nStatus;
};

void PrintTo(const cBodyCase& bodyCase, std::ostream* pOut) { *pOut << bodyCase.sName; }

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

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
