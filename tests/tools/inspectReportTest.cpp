// `inspect --json` as jq reads it: one valid document whatever the directory's name holds (a "\"
// excepted, which the library reads as a directory separator).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

constexpr const char* kJq = "/usr/bin/jq";

TEST(inspectReportTest, JsonIsValidWithQuotesControlCharactersAndBrokenUtf8InThePath) {
  const cTempDir scratch;
  const std::filesystem::path dir = scratch / "a\"b\td\xff\xc3 caf\xc3\xa9";
  ASSERT_EQ(runStreamer({"make", "--dir", dir.string(), "--backend", "vbi", "--playtime", "9"}).nExit, 0);
  const cRunResult inspected = runStreamer({"inspect", "--dir", dir.string(), "--playtime", "9", "--json"});
  ASSERT_EQ(inspected.nExit, 0) << inspected.sStderr;
  const std::filesystem::path document = scratch / "inspect.json";
  writeFileText(document, inspected.sStdout);

  const cRunResult fields = runProgram(
      kJq, {"-r", "[.playtime, .backend, .summary.modules, .summary.segmentsFound, .modules[0].trigger, .directory] "
                  "| map(tostring) | join(\"|\")",
            document.string()});
  ASSERT_EQ(fields.nExit, 0) << fields.sStderr;
  const std::string sExpectedDir = (scratch / "a\"b\td\xef\xbf\xbd\xef\xbf\xbd caf\xc3\xa9").string();
  EXPECT_EQ(fields.sStdout, "9|vbi|12|3|START_PRODUCTION|" + sExpectedDir + "\n");
  // The fields keep the order scripts have seen so far.
  const cRunResult keys = runProgram(kJq, {"-c", "keys_unsorted[:4]", document.string()});
  EXPECT_EQ(keys.sStdout, "[\"playtime\",\"backend\",\"directory\",\"configFile\"]\n");

  // Control: jq refuses a document that lost its last brace.
  std::string sBroken = inspected.sStdout;
  sBroken.erase(sBroken.rfind('}'));
  writeFileText(document, sBroken);
  EXPECT_NE(runProgram(kJq, {"-e", ".", document.string()}).nExit, 0);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
