// Every failure a user can cause ends `streamer` with one line on standard error that names
// what is at fault: exit code 1, or 2 for a command line it cannot parse.
#include <gtest/gtest.h>

#include <memory>

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

// One command line that must fail, with the exit code and the text expected from it.
struct cFailureCase {
  const char* sName;
  std::vector<std::string> asArgs;  // "{dir}" is the made production, "{scratch}" the scratch directory
  int nExit;
  const char* sMessage;             // a part of the one line
};

// Names the case in test output.
void PrintTo(const cFailureCase& testCase, std::ostream* pOut) { *pOut << testCase.sName; }

const cFailureCase kFailures[] = {
    {"MissingDirectory", {"play", "--dir", "{scratch}/none", "--playtime", "1"}, 1, "directory not found: "},
    {"MissingDataFile", {"play", "--dir", "{dir}", "--playtime", "2"}, 1, "2.modules.mpeg"},
    {"BadConfigLine", {"play", "--dir", "{scratch}/badconfig", "--playtime", "1"}, 1, "1.config.mpeg line 6"},
    {"MissingConfigFile", {"play", "--dir", "{scratch}/noconfig", "--playtime", "1"}, 1, "1.config.mpeg"},
    {"BadXml", {"play", "--dir", "{dir}", "--playtime", "1", "--header-xml", "{scratch}/bad.xml"}, 1, "bad.xml: "},
    {"UnknownPayloadInXml", {"play", "--dir", "{dir}", "--playtime", "1", "--header-xml", "{scratch}/foo.xml"}, 1,
     "unknown private data type \"Foo\""},
    {"UnknownBackend", {"play", "--dir", "{dir}", "--playtime", "1", "--backend", "dvb"}, 1, "unknown back end \"dvb\""},
    {"UnknownPlatform", {"play", "--dir", "{dir}", "--playtime", "1", "--platform", "teletext"}, 1,
     "--platform: unknown platform \"teletext\" (expected motorola or sa"},
    {"BreaksPastADay", {"play", "--dir", "{dir}", "--playtime", "1", "--breaks", "86400.5"}, 1,
     "--breaks 86400.5: must be a number of seconds from 0 to 86400"},
    {"UnreachableUdpTarget", {"play", "--dir", "{dir}", "--playtime", "1", "--udp", "nowhere.invalid:5000"}, 1,
     "cannot send to udp://nowhere.invalid:5000"},
    {"BadUdpPort", {"play", "--dir", "{dir}", "--playtime", "1", "--udp", "127.0.0.1:70000"}, 1, "127.0.0.1:70000"},
    {"UnwritableOutput", {"play", "--dir", "{dir}", "--playtime", "1", "--out", "{scratch}/none/out.ts"}, 1, "none/out.ts"},
    {"BadCommandsFile", {"play", "--dir", "{dir}", "--playtime", "1", "--fast", "--commands", "{scratch}/bad.cmd"}, 1,
     "bad.cmd line 2: unknown command \"jump\""},
    {"HeaderXmlForVbi", {"play", "--dir", "{dir}", "--playtime", "1", "--backend", "vbi", "--header-xml", "{scratch}/bad.xml"}, 1,
     "mpeg back end only"},
    {"InspectMissingDirectory", {"inspect", "--dir", "{scratch}/none", "--playtime", "1"}, 1, "directory not found"},
    {"InspectUnknownBackend", {"inspect", "--dir", "{dir}", "--playtime", "1", "--backend", "x"}, 1, "unknown back end"},
    {"MakeBadModuleSize", {"make", "--dir", "{scratch}/m", "--module-size", "100"}, 1, "module size 100"},
    {"MakeUnknownBackend", {"make", "--dir", "{scratch}/m", "--backend", "dvb"}, 1, "unknown back end"},
    {"MakeSegmentTooShort", {"make", "--dir", "{scratch}/m", "--modules-per-segment", "1"}, 1, "--modules-per-segment 1"},
    {"NoSubcommand", {}, 2, "subcommand"},
    {"MissingPlaytime", {"play", "--dir", "{dir}"}, 2, "--playtime"},
    {"TwoOutputs", {"play", "--dir", "{dir}", "--playtime", "1", "--out", "x", "--stdout"}, 2, "excludes"},
    {"LogLevelOutOfRange", {"play", "--dir", "{dir}", "--playtime", "1", "--log-level", "5"}, 2, "--log-level"},
    {"NotANumber", {"make", "--playtime", "one"}, 2, "--playtime"},
    {"UnknownOption", {"inspect", "--dir", "{dir}", "--playtime", "1", "--colour"}, 2, "--colour"},
};

// The cases share one scratch directory, made once for the suite, so a case must not change the
// files that others read.
class streamerFailureTest : public testing::TestWithParam<cFailureCase> {
protected:
  static void SetUpTestSuite() {
    s_pScratch = std::make_unique<cTempDir>();
    const std::filesystem::path scratch = s_pScratch->Path();
    // Made without --playtime, which yields playtime 1; that is why MissingDataFile asks for
    // playtime 2.
    ASSERT_EQ(runStreamer({"make", "--dir", (scratch / "p").string()}).nExit, 0);
    ASSERT_EQ(runStreamer({"make", "--dir", (scratch / "badconfig").string()}).nExit, 0);
    writeFileText(scratch / "badconfig" / "1.config.mpeg",
                  "# five lines\n\n\n\ntransportModuleSize: 940\ncurrentDataTypeModuleSize: many\n");
    ASSERT_EQ(runStreamer({"make", "--dir", (scratch / "noconfig").string()}).nExit, 0);
    // The data file stays, so the missing configuration is the only fault.
    std::filesystem::remove(scratch / "noconfig" / "1.config.mpeg");
    // The elements are never closed, so this is not well-formed XML. The next file is well formed
    // and fails only on its unknown element Foo.
    writeFileText(scratch / "bad.xml", "<HeaderInfo><ProgramStream>");
    writeFileText(scratch / "foo.xml", "<H><ProgramStream><PATEntry><PMT><Foo PID=\"1\"/></PMT></PATEntry></ProgramStream></H>");
    writeFileText(scratch / "bad.cmd", "100 pause\n200 jump\n");
  }
  // Lets go of the directory as soon as the suite ends, instead of leaving it to the destruction
  // of statics at exit.
  static void TearDownTestSuite() { s_pScratch.reset(); }
  // Replaces the first occurrence of each placeholder: "{scratch}/none" becomes a path below the
  // scratch directory and "{dir}" the production "p" in it. An argument without a placeholder
  // comes back unchanged. It needs s_pScratch, so it may run only between set-up and tear-down of
  // the suite.
  static std::string expand(std::string sArg) {
    for (const auto& [sKey, sValue] : {std::pair<std::string, std::string>{"{dir}", (s_pScratch->Path() / "p").string()},
                                       {"{scratch}", s_pScratch->Path().string()}})
      if (const size_t n = sArg.find(sKey); n != std::string::npos) sArg.replace(n, sKey.size(), sValue);
    return sArg;
  }
  static inline std::unique_ptr<cTempDir> s_pScratch;
};

TEST_P(streamerFailureTest, EndsWithOneLineAndItsExitCode) {
  const cFailureCase& failure = GetParam();
  std::vector<std::string> asArgs;
  // The placeholders can be filled in only now, because the table is built before the scratch
  // directory exists.
  for (const std::string& sArg : failure.asArgs) asArgs.push_back(expand(sArg));
  const cRunResult result = runStreamer(asArgs, {}, s_pScratch->Path());
  EXPECT_EQ(result.nExit, failure.nExit) << result.sStderr;
  // An exact count, so an extra usage text or a second message fails the case just as silence
  // does.
  EXPECT_EQ(lineCount(result.sStderr), 1u) << result.sStderr;
  EXPECT_TRUE(result.sStderr.starts_with("streamer: ")) << result.sStderr;
  // Only a part is compared, since the full line may contain the scratch directory's path, which
  // the table cannot know.
  EXPECT_NE(result.sStderr.find(failure.sMessage), std::string::npos) << result.sStderr;
}

// Uses sName as the test's name, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Failures, streamerFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<cFailureCase>& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
