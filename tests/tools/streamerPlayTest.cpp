// `streamer play`, run as the program itself, its output checked by independent means: ffprobe
// for MPEG-2, libzvbi's Hamming 8/4 decoder for VBI, the module layout for everything.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>
#include <cstring>
#include <filesystem>
#include <sstream>

#ifdef STREAMER_HAVE_ZVBI
#include <libzvbi.h>
#endif

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

constexpr size_t knMpegModule = 752;
constexpr size_t knOpenTvModule = 1024;
constexpr size_t knVbiLine = 33;
constexpr size_t knVbiModuleOnAir = 60 * knVbiLine;

// A made default production of one back end in a scratch directory.
class cMadeProduction {
public:
  explicit cMadeProduction(const std::string& sBackend, std::vector<std::string> asMore = {}) : m_sBackend(sBackend) {
    std::vector<std::string> asArgs{"make", "--backend", sBackend, "--dir", Dir().string()};
    asArgs.insert(asArgs.end(), asMore.begin(), asMore.end());
    const cRunResult made = runStreamer(asArgs);
    if (made.nExit != 0) ADD_FAILURE() << made.sStderr;
  }
  std::filesystem::path Dir() const { return m_scratch / "production"; }
  std::filesystem::path Out() const { return m_scratch / "out"; }
  std::filesystem::path File(const std::string& sName) const { return m_scratch / sName; }
  std::vector<uint8_t> Data() const {
    const std::string sSuffix = m_sBackend == "mpeg" ? ".mpeg" : m_sBackend == "vbi" ? ".vbi" : ".trigmodwrap";
    return readBytes(Dir() / ("1.modules" + sSuffix));
  }

  // Plays playtime 1 fast into Out(); MPEG-2 without PSI, so the output is the library's packets alone.
  cRunResult PlayFast(std::vector<std::string> asMore = {}, const std::string& sStdin = {}) const {
    std::vector<std::string> asArgs{"play", "--dir", Dir().string(), "--playtime", "1", "--backend", m_sBackend,
                                    "--fast", "--out", Out().string()};
    if (m_sBackend == "mpeg") asArgs.push_back("--no-psi");
    asArgs.insert(asArgs.end(), asMore.begin(), asMore.end());
    return runStreamer(asArgs, sStdin);
  }

private:
  cTempDir m_scratch;
  std::string m_sBackend;
};

// One module on air: the data-file module it carries (from its payload text) and its command byte.
struct cOnAir {
  int64_t nModule;
  int nCommand;
  bool operator==(const cOnAir&) const = default;
};

std::ostream& operator<<(std::ostream& out, const cOnAir& onAir) { return out << onAir.nModule << ":" << onAir.nCommand; }

int64_t numberAfter(const std::vector<uint8_t>& a, size_t nFrom, size_t nTo, const std::string& sMark) {
  const std::string sText(a.begin() + static_cast<std::ptrdiff_t>(nFrom), a.begin() + static_cast<std::ptrdiff_t>(nTo));
  const size_t n = sText.find(sMark);
  if (n == std::string::npos) return -1;
  return std::stoll(sText.substr(n + sMark.size()));
}

std::vector<cOnAir> modulesOnAir(const std::vector<uint8_t>& aOut, const std::string& sBackend) {
  std::vector<cOnAir> aModules;
  const size_t nUnit = sBackend == "mpeg" ? knMpegModule : sBackend == "vbi" ? knVbiModuleOnAir : knOpenTvModule;
  for (size_t k = 0; k + nUnit <= aOut.size(); k += nUnit) {
    if (sBackend == "mpeg")
      aModules.push_back({numberAfter(aOut, k + 25, k + 188, "module "), aOut[k + 11]});
    else if (sBackend == "vbi")
      aModules.push_back({numberAfter(aOut, k + 22, k + 32, " m"), aOut[k + 8]});
    else
      aModules.push_back({numberAfter(aOut, k + 24, k + 100, "module "), aOut[k + 3]});
  }
  return aModules;
}

std::vector<cOnAir> sequence(std::initializer_list<std::pair<int64_t, int>> aItems) {
  std::vector<cOnAir> aModules;
  for (const auto& [nModule, nCommand] : aItems) aModules.push_back({nModule, nCommand});
  return aModules;
}

TEST(streamerPlayMpegTest, FastPlayPassesFfprobeWithEveryPacketOnThePid) {
  if (std::string(STREAMER_FFPROBE).empty()) GTEST_SKIP() << "ffprobe not installed";
  const cMadeProduction production("mpeg");
  const cRunResult played = production.PlayFast({"--header-xml", (production.Dir() / "1.header.xml").string()});
  ASSERT_EQ(played.nExit, 0) << played.sStderr;
  const std::vector<uint8_t> aOut = readBytes(production.Out());

  // Counted here from the bytes: 12 modules of 4 packets, all on PID 1001, counters running on.
  ASSERT_EQ(aOut.size(), 48u * 188u);
  for (size_t n = 0; n < 48; ++n) {
    const uint8_t* p = aOut.data() + n * 188;
    EXPECT_EQ(p[0], 0x47) << "packet " << n;
    EXPECT_EQ(((p[1] & 0x1F) << 8) | p[2], 1001) << "packet " << n;
    EXPECT_EQ(p[3] & 0x0F, static_cast<int>((n + 1) % 16)) << "packet " << n;
  }
  // The sample header description writes what the data file holds, so nothing else changes.
  EXPECT_EQ(aOut, production.Data());

  const cRunResult probe = runProgram(STREAMER_FFPROBE, {"-v", "trace", "-f", "mpegts", production.Out().string()});
  EXPECT_NE(probe.sStderr.find("Filter: pid=0x3e9"), std::string::npos) << "ffprobe did not follow PID 1001";
  EXPECT_EQ(probe.sStderr.find("Continuity check failed"), std::string::npos) << probe.sStderr;

  // The same check does see a gap: a pause in mid-segment without the header description
  // sends the packets' own counters, which then jump.
  writeFileText(production.File("pause"), "3000 pause\n5000 resume\n");
  ASSERT_EQ(production.PlayFast({"--commands", production.File("pause").string()}).nExit, 0);
  const cRunResult gappy = runProgram(STREAMER_FFPROBE, {"-v", "debug", "-f", "mpegts", production.Out().string()});
  EXPECT_NE(gappy.sStderr.find("Continuity check failed for pid 1001"), std::string::npos) << gappy.sStderr;
}

TEST(streamerPlayVbiTest, FastPlaySendsSixtyLinesAModuleWithHammingPrefixes) {
#ifndef STREAMER_HAVE_ZVBI
  GTEST_SKIP() << "libzvbi not installed";
#else
  const cMadeProduction production("vbi");
  ASSERT_EQ(production.PlayFast().nExit, 0);
  const std::vector<uint8_t> aOut = readBytes(production.Out());
  const std::vector<uint8_t> aData = production.Data();
  ASSERT_EQ(aOut.size(), 12u * knVbiModuleOnAir);
  const uint8_t anBlank[] = {0x9B, 0x2F, 0x15, 0x38, 0x49};
  for (size_t nLine = 0; nLine < aOut.size() / knVbiLine; ++nLine) {
    const uint8_t* p = aOut.data() + nLine * knVbiLine;
    const size_t nModule = nLine / 60, nInModule = nLine % 60;
    SCOPED_TRACE("line " + std::to_string(nLine));
    for (size_t i = 0; i < 5; ++i) ASSERT_GE(vbi_unham8(p[i]), 0) << "prefix byte " << i;
    if (nInModule < 20) {
      // A data line as the data file has it: address 0x001 of playtime 1, continuity index
      // counting the file's lines, packet structure 0.
      EXPECT_EQ(0, std::memcmp(p, aData.data() + (nModule * 20 + nInModule) * knVbiLine, knVbiLine));
      EXPECT_EQ(vbi_unham8(p[0]) << 8 | vbi_unham8(p[1]) << 4 | vbi_unham8(p[2]), 0x001);
      EXPECT_EQ(vbi_unham8(p[3]), static_cast<int>((nModule * 20 + nInModule) % 16));
      EXPECT_EQ(vbi_unham8(p[4]), 0);
    } else {
      EXPECT_EQ(0, std::memcmp(p, anBlank, 5));
      EXPECT_EQ(p[32], 0xFF);
    }
  }
#endif
}

TEST(streamerPlayOpenTvTest, FastPlaySendsEveryModuleWholeAsTheDataFileHasIt) {
  const cMadeProduction production("opentv");
  const cRunResult played = production.PlayFast();
  ASSERT_EQ(played.nExit, 0) << played.sStderr;
  const std::vector<uint8_t> aOut = readBytes(production.Out());
  EXPECT_EQ(aOut.size(), 12u * knOpenTvModule);
  EXPECT_EQ(aOut, production.Data());  // each break announced in time: every trigger goes out as written
}

// Without --backend, play takes the back end whose data file the production holds, as inspect
// does: the same bytes as with it named.
class streamerPlayFindsItsBackEndTest : public testing::TestWithParam<std::string> {};

TEST_P(streamerPlayFindsItsBackEndTest, PlaysWhatTheNamedBackEndPlays) {
  const cMadeProduction production(GetParam());
  const cRunResult named = production.PlayFast();
  ASSERT_EQ(named.nExit, 0) << named.sStderr;
  std::vector<std::string> asArgs{"play", "--dir", production.Dir().string(), "--playtime", "1", "--fast",
                                  "--out", production.File("found").string()};
  if (GetParam() == "mpeg") asArgs.push_back("--no-psi");
  const cRunResult found = runStreamer(asArgs);
  ASSERT_EQ(found.nExit, 0) << found.sStderr;
  EXPECT_FALSE(readBytes(production.Out()).empty());
  EXPECT_EQ(readBytes(production.File("found")), readBytes(production.Out()));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, streamerPlayFindsItsBackEndTest, testing::Values("mpeg", "opentv", "vbi"));

// Operator commands at stream times and what goes on air, the same on every back end.
struct cScheduleCase {
  const char* sName;
  const char* sCommands;
  std::vector<cOnAir> aExpected;
  const char* sBreakSeconds = "0";
};

// Names the case in test output.
void PrintTo(const cScheduleCase& testCase, std::ostream* pOut) { *pOut << testCase.sName; }

const cScheduleCase kScheduleCases[] = {
    {"NoCommands", "", sequence({{0, 1}, {1, 6}, {2, 6}, {3, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    // The next module goes out as a generated pause and the rest of the segment never.
    {"PauseMidSegment", "3000 pause\n5000 resume\n",
     sequence({{0, 1}, {1, 6}, {2, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    // The last module again with a pause trigger; three seconds later the next with a resume.
    {"LivePauseHiding", "1000 live-pause hide 3000\n",
     sequence({{0, 1}, {0, 3}, {1, 4}, {2, 6}, {3, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    // A live pause that does not hide sends nothing of its own.
    {"LivePause", "1000 live-pause\n5000 live-resume\n",
     sequence({{0, 1}, {1, 6}, {2, 6}, {3, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    // Skipping the module before the pause leaves the break unannounced: the pause trigger goes
    // out as a freeze-clock trigger, and the pause after it sends the resume module as a
    // generated pause before it goes out as itself.
    {"SkipOverTheAnnouncement", "1000 skip 2000\n",
     sequence({{0, 1}, {1, 6}, {3, 5}, {4, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    {"SkipBack", "1000 skip -2000\n",
     sequence({{0, 1}, {1, 6}, {1, 6}, {2, 6}, {3, 3}, {4, 4}, {5, 6}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}})},
    // A hiding pause asked during a break holds the thread once the break is over and the cycle
    // it resumed into has sent the resume module: that module again, as a pause.
    {"LivePauseDuringABreak", "9000 live-pause hide\n20000 live-resume\n",
     sequence({{0, 1}, {1, 6}, {2, 6}, {3, 3}, {4, 4}, {4, 3}, {5, 4}, {6, 6}, {7, 3}, {8, 4}, {9, 6}, {10, 6}, {11, 3}}), "5"},
};

class streamerScheduleTest : public testing::TestWithParam<std::tuple<std::string, cScheduleCase>> {};

TEST_P(streamerScheduleTest, PutsTheExpectedModulesOnAir) {
  const auto& [sBackend, schedule] = GetParam();
  const cMadeProduction production(sBackend);
  writeFileText(production.File("commands"), schedule.sCommands);
  const cRunResult played =
      production.PlayFast({"--commands", production.File("commands").string(), "--breaks", schedule.sBreakSeconds});
  ASSERT_EQ(played.nExit, 0) << played.sStderr;
  EXPECT_EQ(modulesOnAir(readBytes(production.Out()), sBackend), schedule.aExpected);
}

INSTANTIATE_TEST_SUITE_P(Schedules, streamerScheduleTest,
                         testing::Combine(testing::Values("mpeg", "opentv", "vbi"), testing::ValuesIn(kScheduleCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).sName;
                         });

TEST(streamerPlayTest, BreaksResumeAfterTheirLengthOfStreamTime) {
  const cMadeProduction production("mpeg");
  const cRunResult quick = production.PlayFast({"--breaks", "0", "--log-level", "3"});
  ASSERT_EQ(quick.nExit, 0) << quick.sStderr;
  const std::vector<uint8_t> aQuick = readBytes(production.Out());
  const cRunResult slow = production.PlayFast({"--breaks", "30", "--log-level", "3"});
  ASSERT_EQ(slow.nExit, 0) << slow.sStderr;
  // A break sends nothing, so only the clock tells the two apart: three breaks of 30 s.
  EXPECT_EQ(readBytes(production.Out()), aQuick);
  const auto resumedAt = [](const std::string& sLog) {
    std::vector<std::string> asTimes;
    std::istringstream lines(sLog);
    for (std::string sLine; std::getline(lines, sLine);)
      if (sLine.find("Streamer resumed sending data modules.") != std::string::npos) asTimes.push_back(sLine.substr(11, 12));
    return asTimes;
  };
  const auto asQuick = resumedAt(quick.sStderr), asSlow = resumedAt(slow.sStderr);
  ASSERT_EQ(asQuick.size(), 3u) << quick.sStderr;
  ASSERT_EQ(asSlow.size(), 3u) << slow.sStderr;
  const auto seconds = [](const std::string& s) {
    return std::stoi(s.substr(0, 2)) * 3600 + std::stoi(s.substr(3, 2)) * 60 + std::stod(s.substr(6));
  };
  const auto delta = [&](const std::vector<std::string>& as) { return std::fmod(seconds(as[2]) - seconds(as[0]) + 86400.0, 86400.0); };
  // Two breaks lie between the first and the last resume; each lasts 30 s longer, less the part
  // of the pacing sleep that a quick break spends waiting anyway.
  EXPECT_GE(delta(asSlow) - delta(asQuick), 2 * 28.0);
  EXPECT_LE(delta(asSlow) - delta(asQuick), 2 * 30.0);
}

TEST(streamerPlayTest, TakesOperatorCommandsOnStandardInputAndRefusesBadOnes) {
  const cMadeProduction production("mpeg");
  writeFileText(production.File("hold"), "0 live-pause\n");
  const cRunResult played =
      production.PlayFast({"--commands", production.File("hold").string()}, "bogus\nskip x\nstatus\nstop\n");
  EXPECT_EQ(played.nExit, 0) << played.sStderr;
  EXPECT_NE(played.sStderr.find("streamer: unknown command \"bogus\""), std::string::npos) << played.sStderr;
  EXPECT_NE(played.sStderr.find("streamer: usage: skip MS"), std::string::npos) << played.sStderr;
  EXPECT_NE(played.sStderr.find("modules sent"), std::string::npos) << played.sStderr;
  EXPECT_LT(readBytes(production.Out()).size(), production.Data().size());  // stopped before the end
}

TEST(streamerPlayTest, EndOfStandardInputIsNoStop) {
  const cMadeProduction production("opentv");
  ASSERT_EQ(production.PlayFast({}, "status\n").nExit, 0);
  EXPECT_EQ(readBytes(production.Out()).size(), 12u * knOpenTvModule);
}

TEST(streamerPlayTest, UdpDatagramsCarryTheStreamInOrderSevenPacketsAtMost) {
  const int nSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(nSocket, 0);
  const int nBuffer = 1 << 22;
  ::setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t nLength = sizeof address;
  ASSERT_EQ(::getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength), 0);

  const cMadeProduction production("mpeg");
  const cRunResult played = runStreamer({"play", "--dir", production.Dir().string(), "--playtime", "1", "--fast", "--no-psi",
                                         "--udp", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  ASSERT_EQ(played.nExit, 0) << played.sStderr;
  std::vector<uint8_t> aReceived;
  uint8_t aDatagram[65536];
  for (ssize_t n; (n = ::recv(nSocket, aDatagram, sizeof aDatagram, MSG_DONTWAIT)) > 0;) {
    EXPECT_EQ(n % 188, 0);
    EXPECT_LE(n, 7 * 188);
    aReceived.insert(aReceived.end(), aDatagram, aDatagram + n);
  }
  ::close(nSocket);
  EXPECT_EQ(aReceived, production.Data());
}


// A terminal that hangs up, SIGTERM and SIGINT all stop a play the same way: exit 0 and the
// output file keeps every whole packet written.
class streamerStopSignalTest : public testing::TestWithParam<int> {};

TEST_P(streamerStopSignalTest, StopsThePlayAndKeepsTheOutput) {
  const cMadeProduction production("mpeg");
  cRunningProgram play = startStreamer({"play", "--dir", production.Dir().string(), "--playtime", "1", "--out",
                                        production.Out().string(), "--no-psi", "--log-level", "0"});
  // The pacing line comes once the first module has gone out.
  ASSERT_TRUE(waitUntil([&] { return play.Stderr().find("sleepBetweenModules") != std::string::npos; })) << play.Stderr();
  play.Signal(GetParam());
  const cRunResult played = play.Wait();
  EXPECT_EQ(played.nExit, 0) << played.sStderr;
  const std::vector<uint8_t> aOut = readBytes(production.Out());
  ASSERT_FALSE(aOut.empty());
  EXPECT_EQ(aOut.size() % 188, 0u);
  const std::vector<uint8_t> aData = production.Data();
  EXPECT_TRUE(std::equal(aOut.begin(), aOut.end(), aData.begin()));
}

INSTANTIATE_TEST_SUITE_P(Signals, streamerStopSignalTest, testing::Values(SIGHUP, SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST(streamerPlayTest, RefusesAProductionWhoseSizesCannotPlayBeforeAnyOutput) {
  const cMadeProduction production("mpeg");
  const std::filesystem::path config = production.Dir() / "1.config.mpeg";
  std::string sConfig;
  for (const uint8_t c : readBytes(config)) sConfig += static_cast<char>(c);
  const size_t nAt = sConfig.find("transportModuleSize");
  ASSERT_NE(nAt, std::string::npos) << sConfig;
  sConfig.replace(nAt, sConfig.find('\n', nAt) - nAt, "transportModuleSize: 376");
  writeFileText(config, sConfig);
  const cRunResult played = production.PlayFast();
  EXPECT_EQ(played.nExit, 1) << played.sStderr;
  EXPECT_EQ(lineCount(played.sStderr), 1u) << played.sStderr;
  EXPECT_NE(played.sStderr.find("1.config.mpeg"), std::string::npos) << played.sStderr;
  EXPECT_NE(played.sStderr.find("transportModuleSize"), std::string::npos) << played.sStderr;
  EXPECT_FALSE(std::filesystem::exists(production.Out()));
}

TEST(streamerPlayTest, SaysOnceThatASegmentedPlayWithoutBreaksHoldsAndWhatEndsIt) {
  const cMadeProduction production("opentv", {"--modules-per-segment", "2"});
  cRunningProgram play = startStreamer({"play", "--dir", production.Dir().string(), "--playtime", "1", "--backend",
                                        "opentv", "--out", production.Out().string()});
  const std::string sNotice = "holds at its segment end";
  ASSERT_TRUE(waitUntil([&] { return play.Stderr().find(sNotice) != std::string::npos; })) << play.Stderr();
  play.Signal(SIGTERM);
  const cRunResult played = play.Wait();
  EXPECT_EQ(played.nExit, 0) << played.sStderr;
  const size_t nFirst = played.sStderr.find(sNotice);
  EXPECT_EQ(played.sStderr.find(sNotice, nFirst + 1), std::string::npos) << played.sStderr;
  EXPECT_NE(played.sStderr.find("--breaks"), std::string::npos) << played.sStderr;
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
