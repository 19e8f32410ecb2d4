// The page reads exactly the service's wire contract: its declared list of names is the one
// serve/wire.h declares, and every field it reads of a status, a module, an event or an as-run
// row is one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <set>
#include <string>

#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

std::string pageScript() {
  std::ifstream in(std::filesystem::path(STREAMER_OPERATOR_PAGE_DIR) / "operator.js", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page's declaration, between its markers.
nlohmann::json pageContract(const std::string& sScript) {
  const std::string sStart = "/* wire-contract */";
  const size_t nStart = sScript.find(sStart);
  const size_t nEnd = sScript.find("/* end wire-contract */");
  if (nStart == std::string::npos || nEnd == std::string::npos) return nullptr;
  return nlohmann::json::parse(sScript.substr(nStart + sStart.size(), nEnd - nStart - sStart.size()), nullptr, false);
}

void collectNames(const nlohmann::json& json, std::set<std::string>& asNames) {
  if (json.is_string()) asNames.insert(json.get<std::string>());
  if (json.is_structured())
    for (const auto& item : json) collectNames(item, asNames);
}

TEST(wireContractTest, ThePageDeclaresTheServicesContract) {
  const nlohmann::json page = pageContract(pageScript());
  ASSERT_FALSE(page.is_discarded() || page.is_null()) << "no JSON between the page's wire-contract markers";
  EXPECT_EQ(page, wireContract());
}

// The fields a script reads of its wire objects, which it calls by these names and nothing else
// by them, and those of them the contract lacks.
struct cReads {
  size_t nReads = 0;
  std::vector<std::string> asUnknown;
};

cReads readsOf(const std::string& sScript) {
  std::set<std::string> asWireNames;
  collectNames(wireContract(), asWireNames);
  const auto isNamePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  cReads result;
  for (const std::string sObject : {"status.", "lastModule.", "module.", "wireEvent.", "row.", "schedule.", "line."}) {
    for (size_t n = sScript.find(sObject); n != std::string::npos; n = sScript.find(sObject, n + 1)) {
      if (n > 0 && (isNamePart(sScript[n - 1]) || sScript[n - 1] == '.')) continue;
      size_t nEnd = n + sObject.size();
      while (nEnd < sScript.size() && isNamePart(sScript[nEnd])) ++nEnd;
      const std::string sField = sScript.substr(n + sObject.size(), nEnd - n - sObject.size());
      if (sField.empty()) continue;  // the end of a sentence in a comment
      ++result.nReads;
      if (!asWireNames.contains(sField)) result.asUnknown.push_back(sObject + sField);
    }
  }
  return result;
}

TEST(wireContractTest, ThePageReadsOnlyNamesOfTheContract) {
  const cReads reads = readsOf(pageScript());
  EXPECT_EQ(reads.asUnknown, std::vector<std::string>{});
  EXPECT_GE(reads.nReads, 20u);  // the page does read its fields so
}

TEST(wireContractTest, TheCheckFindsTheAliasesOfNamesTheServiceNeverSent) {
  const cReads reads = readsOf("const n = firstDefined(module.module, module.data_module);\n"
                               "const f = status.last_failure || status.failure;\n");
  EXPECT_EQ(std::set<std::string>(reads.asUnknown.begin(), reads.asUnknown.end()),
            (std::set<std::string>{"module.data_module", "status.last_failure"}));
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
