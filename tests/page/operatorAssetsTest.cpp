// The operator page as built into the program: the files of the repository byte for byte, each
// at its path with its content type, and a page that asks for nothing beyond the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tools/streamer/operatorPage/operatorPage.h"

namespace Brenlow::Streamer::Tool {
namespace {

// Compares the assets built into the program with the page's source folder, with one another and
// with the paths a browser may ask for. The first test starts from the files on disk, the second
// from the asset list. The path cases go through findOperatorAsset, and the last test uses the
// same lookup to resolve the references it cuts out of the page's text.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(operatorPageTest, EveryFileOfThePageIsBuiltInByteForByte) {
  std::set<std::string> asBuiltIn;
  // Keyed by content, not by name: a file passes if some asset has exactly its bytes, whatever
  // path that asset is served at.
  for (const cOperatorAsset& asset : operatorAssets()) asBuiltIn.emplace(asset.sBytes);
  size_t nFiles = 0;
  for (const auto& file : std::filesystem::directory_iterator(STREAMER_OPERATOR_PAGE_DIR)) {
    const std::string sExtension = file.path().extension().string();
    // Other file types in the folder are not counted, and subfolders are not searched.
    if (sExtension != ".html" && sExtension != ".css" && sExtension != ".js") continue;
    ++nFiles;
    EXPECT_TRUE(asBuiltIn.contains(readFile(file.path()))) << file.path() << " is not built in as it stands";
  }
  // Covers the other direction: an asset left over from a removed file makes the counts differ.
  EXPECT_EQ(nFiles, operatorAssets().size());
}

TEST(operatorPageTest, ThePageComesFirstAndEveryAssetHasItsOwnETag) {
  ASSERT_FALSE(operatorAssets().empty());
  EXPECT_EQ(operatorAssets().front().sPath, "/");
  std::set<std::string_view> asEtags;
  for (const cOperatorAsset& asset : operatorAssets()) {
    // An HTTP entity tag includes its quotes, so 66 characters are 64 plus the two quotes.
    EXPECT_TRUE(asset.sEtag.size() == 66 && asset.sEtag.front() == '"' && asset.sEtag.back() == '"') << asset.sEtag;
    asEtags.insert(asset.sEtag);
  }
  // The set drops duplicates, so two assets sharing a tag make it smaller than the list.
  EXPECT_EQ(asEtags.size(), operatorAssets().size());
}

struct cPathCase {
  const char* sPath;
  const char* sContentType;  // nullptr: no asset answers the path
};

class operatorPagePathTest : public testing::TestWithParam<cPathCase> {};

// Matching is exact: case, a final slash and a missing leading slash all count, and the page
// answers to "/" but not to "/operator.html".
TEST_P(operatorPagePathTest, FindsTheAssetOfExactlyThisPath) {
  const std::optional<cOperatorAsset> asset = findOperatorAsset(GetParam().sPath);
  if (GetParam().sContentType == nullptr) {
    EXPECT_FALSE(asset.has_value());
  } else {
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->sPath, GetParam().sPath);
    EXPECT_EQ(asset->sContentType, GetParam().sContentType);
    EXPECT_FALSE(asset->sBytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(, operatorPagePathTest,
                         testing::Values(cPathCase{"/", "text/html; charset=utf-8"},
                                         cPathCase{"/operator.css", "text/css; charset=utf-8"},
                                         cPathCase{"/operator.js", "text/javascript; charset=utf-8"},
                                         cPathCase{"", nullptr}, cPathCase{"/operator.html", nullptr},
                                         cPathCase{"/OPERATOR.JS", nullptr}, cPathCase{"/operator.js/", nullptr},
                                         cPathCase{"/../operator.js", nullptr}, cPathCase{"operator.js", nullptr},
                                         cPathCase{"/api/channels", nullptr}));

// What the page loads must be the service's own: its references resolve to built-in assets and
// no asset names another host.
TEST(operatorPageTest, ThePageLoadsOnlyWhatTheServiceHolds) {
  const std::string_view sPage = findOperatorAsset("/")->sBytes;
  size_t nReferences = 0;
  // The leading space keeps longer names such as data-src from matching.
  for (const std::string_view sAttribute : {" src=\"", " href=\""}) {
    for (size_t n = sPage.find(sAttribute); n != std::string_view::npos; n = sPage.find(sAttribute, n + 1)) {
      const size_t nStart = n + sAttribute.size();
      // Takes the text up to the closing quote: src="/operator.js" yields /operator.js.
      const std::string_view sTarget = sPage.substr(nStart, sPage.find('"', nStart) - nStart);
      ++nReferences;
      // A data: reference carries its content within itself and needs no asset.
      EXPECT_TRUE(sTarget.starts_with("data:") || findOperatorAsset(sTarget).has_value()) << sTarget;
    }
  }
  // Without this minimum, a page in which the search finds nothing would pass unchecked.
  EXPECT_GE(nReferences, 2u);  // the style sheet and the script at least
  for (const cOperatorAsset& asset : operatorAssets()) {
    const std::string_view sBytes = asset.sBytes;
    // This is a plain text search, so even a link inside a comment of an asset fails the test.
    EXPECT_EQ(sBytes.find("http://"), std::string_view::npos) << asset.sPath;
    EXPECT_EQ(sBytes.find("https://"), std::string_view::npos) << asset.sPath;
    EXPECT_EQ(sBytes.find("@import"), std::string_view::npos) << asset.sPath;
    EXPECT_EQ(sBytes.find("url("), std::string_view::npos) << asset.sPath;
  }
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
