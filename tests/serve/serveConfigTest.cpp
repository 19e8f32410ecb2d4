// The configuration of `streamer serve`: what it accepts, and a refusal in one line naming the
// file, the line and the key for everything it does not.
#include <gtest/gtest.h>

#include "tests/support/testFiles.h"
#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

using Testing::cTempDir;
using Testing::writeText;

class serveConfigTest : public testing::Test {
protected:
  // The loader refuses a content_root that does not exist, so each test that expects a
  // configuration to load needs this folder first.
  serveConfigTest() { std::filesystem::create_directory(m_dir.Path() / "content"); }

  // The text goes to the same name each time, so a second call in one test replaces the first
  // configuration. The path returned is also the base for relative paths in the file and the start
  // of each error message.
  std::filesystem::path write(const std::string& sText) const {
    const std::filesystem::path file = m_dir.Path() / "serve.toml";
    writeText(file, sText);
    return file;
  }

  cTempDir m_dir;
};

// Leaves out database, and the back end of the first channel, so the test also sees their defaults
// beside the values that are set. The two channels differ in back end because the default of psi
// depends on it.
constexpr const char* kGood = R"([service]
listen = "0.0.0.0:9000"
hosts = ["Studio.Example", "proxy.example:443"]
token_file = "secret/token"
content_root = "content"
asrun_memory_rows = 5000
events_kept = 64

[[channel]]
name = "news-1"
output = "file:out/news.ts"
header_xml = "news.header.xml"
muxrate = 2000000
breaks = 1.5

[[channel]]
name = "shop"
backend = "vbi"
output = "udp://127.0.0.1:5000?pkts=1"
platform = "sa"
)";

TEST_F(serveConfigTest, ReadsEveryKeyAndMakesPathsRelativeToTheFile) {
  const cServeConfig config = loadServeConfig(write(kGood));
  EXPECT_EQ(config.sListenHost, "0.0.0.0");
  EXPECT_EQ(config.nListenPort, 9000);
  // The fixture makes no secret folder, no header XML and no out folder, so loading must work out
  // these paths without needing the files. The content root, a log file's folder, a filler's
  // folder and an SRT passphrase file are different: they have to be there.
  EXPECT_EQ(config.tokenFile, m_dir.Path() / "secret/token");
  // No database is named in the text: the default is a file asrun.db beside the configuration.
  EXPECT_EQ(config.sDatabase, (m_dir.Path() / "asrun.db").string());
  EXPECT_EQ(config.contentRoot, m_dir.Path() / "content");
  EXPECT_EQ(config.nAsRunMemoryRows, 5000u);
  // Host names are kept in lower case, so "Studio.Example" is stored as studio.example, and a port
  // is kept only where one was written.
  EXPECT_EQ(config.aHosts, (std::vector<cRequestGuard::cHost>{{"studio.example", std::nullopt}, {"proxy.example", 443}}));
  EXPECT_EQ(config.nEventsKept, 64u);
  ASSERT_EQ(config.aChannels.size(), 2u);
  const cChannelConfig& news = config.aChannels[0];
  EXPECT_EQ(news.sName, "news-1");
  EXPECT_EQ(news.eKind, eBackend::eMpeg);
  // The "file:" prefix stays and just the path behind it is made absolute; the UDP output of the
  // other channel is kept letter for letter, its query included.
  EXPECT_EQ(news.sOutput, "file:" + (m_dir.Path() / "out/news.ts").string());
  EXPECT_EQ(news.headerXml, m_dir.Path() / "news.header.xml");
  // Neither channel sets psi: it is on for mpeg and off for vbi, where setting it to true is
  // refused.
  EXPECT_TRUE(news.bPsi);
  EXPECT_EQ(news.nMuxRate, 2000000);
  EXPECT_EQ(news.breakSeconds, 1.5);
  const cChannelConfig& shop = config.aChannels[1];
  EXPECT_EQ(shop.eKind, eBackend::eVbi);
  EXPECT_FALSE(shop.bPsi);
  EXPECT_EQ(shop.sPlatform, "sa");
  EXPECT_EQ(shop.sOutput, "udp://127.0.0.1:5000?pkts=1");
}

TEST_F(serveConfigTest, DefaultsToLoopbackAndAPostgresUrlStaysAsWritten) {
  const cServeConfig config = loadServeConfig(write(
      "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://asrun@db.example/asrun\"\n"
      "[[channel]]\nname = \"a\"\noutput = \"file:a.ts\"\n"));
  EXPECT_EQ(config.sListenHost, "127.0.0.1");
  EXPECT_EQ(config.nListenPort, 8080);
  EXPECT_EQ(config.sDatabase, "postgresql://asrun@db.example/asrun");
  EXPECT_FALSE(config.tokenFile);
  EXPECT_EQ(config.nAsRunMemoryRows, 100'000u);
  EXPECT_TRUE(config.logOutputs.bStderr);
  EXPECT_FALSE(config.logOutputs.file);
  EXPECT_TRUE(config.aHosts.empty());
  // Compared with the hub's own constant, so that a new default there does not break this test.
  EXPECT_EQ(config.nEventsKept, cEventsHub::smk_nDefaultRingEvents);
}

TEST_F(serveConfigTest, ReadsTheLogFileBesideTheConfigWithItsSizeAndCount) {
  // The folder has to exist before loading, since a log file in a missing one is refused.
  std::filesystem::create_directory(m_dir.Path() / "logs");
  // 65536 is the smallest size accepted, as 65535 is refused. Turning stderr off is allowed here
  // only because a log file is set.
  const cServeConfig config = loadServeConfig(write(
      "[service]\ncontent_root = \"content\"\nlog_file = \"logs/serve.log\"\nlog_file_bytes = 65536\nlog_files = 3\n"
      "log_stderr = false\n[[channel]]\nname = \"a\"\noutput = \"file:a.ts\"\n"));
  EXPECT_EQ(config.logOutputs.file, m_dir.Path() / "logs/serve.log");
  EXPECT_EQ(config.logOutputs.nFileBytes, 65536u);
  EXPECT_EQ(config.logOutputs.nFiles, 3u);
  EXPECT_FALSE(config.logOutputs.bStderr);
}

// One faulty text and the part of the message that must point at the fault. The part may stop
// before the end of the message, so wording after it can change freely.
struct cBadConfig {
  const char* sName;
  const char* sText;
  const char* sLineAndKey;  // what the message holds after the file name
};

void PrintTo(const cBadConfig& bad, std::ostream* pOut) { *pOut << bad.sName; }



const cBadConfig kBadConfigs[] = {
    {"ClusterOnSqlite", "[service]\ncontent_root = \"content\"\n[cluster]\nnode = \"a\"\n",
     ":3: cluster: needs service.database to be a postgresql:// URL"},
    {"ClusterWithoutNode", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nlease_ms = 3000\n",
     ":4: cluster.node: missing"},
    {"ClusterNodeName", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nnode = \"Node A\"\n",
     ":5: cluster.node: \"Node A\" is not 1-32 of a-z, 0-9 and -"},
    {"ClusterLeaseTooShort", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nnode = \"a\"\nlease_ms = 100\n",
     ":6: cluster.lease_ms: must be from 500 to 600000"},
    {"ClusterAdvertiseNoUrl", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nnode = \"a\"\n"
     "advertise = \"10.0.0.1:8080\"\n", ":6: cluster.advertise: \"10.0.0.1:8080\" is not http://HOST:PORT"},
    {"ClusterUnknownKey", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nnode = \"a\"\nlease = 3\n",
     ":6: cluster.lease: unknown key"},
    {"NodesWithoutCluster", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nnodes = [\"a\"]\n",
     ":6: channel[0].nodes: applies with [cluster] only"},
    {"NodesTwice", "[service]\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n[cluster]\nnode = \"a\"\n"
     "[[channel]]\nname = \"a\"\noutput = \"file:a\"\nnodes = [\"a\", \"a\"]\n", ":9: channel[0].nodes[1]: \"a\" is named twice"},
    {"UnknownServiceKey", "[service]\ncontent_root = \"content\"\nlisten_port = 80\n", ":3: service.listen_port: unknown key"},
    {"UnknownTopLevelKey", "[service]\ncontent_root = \"content\"\n[channels]\n", ":3: channels: unknown key"},
    {"UnknownChannelKey", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nbreak = 5\n",
     ":6: channel[0].break: unknown key"},
    {"NoContentRoot", "[service]\nlisten = \"127.0.0.1:1\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\n",
     ":1: service.content_root: missing"},
    {"ContentRootMissing", "[service]\ncontent_root = \"nowhere\"\n", ":2: service.content_root: no such directory"},
    {"ListenWithoutPort", "[service]\nlisten = \"localhost\"\ncontent_root = \"content\"\n", ":2: service.listen: expected HOST:PORT"},
    {"ListenPortTooBig", "[service]\nlisten = \"127.0.0.1:70000\"\ncontent_root = \"content\"\n", ":2: service.listen: the port"},
    {"NoAsRunMemory", "[service]\ncontent_root = \"content\"\nasrun_memory_rows = 0\n",
     ":3: service.asrun_memory_rows: must be from 1 to 10000000"},
    {"AsRunMemoryAsText", "[service]\ncontent_root = \"content\"\nasrun_memory_rows = \"1000\"\n",
     ":3: service.asrun_memory_rows: must be an integer"},
    {"LogFileInNoFolder", "[service]\ncontent_root = \"content\"\nlog_file = \"nowhere/serve.log\"\n",
     ":3: service.log_file: no such directory"},
    {"LogFileEmpty", "[service]\ncontent_root = \"content\"\nlog_file = \"\"\n", ":3: service.log_file: must not be empty"},
    {"LogFileTooSmall", "[service]\ncontent_root = \"content\"\nlog_file = \"serve.log\"\nlog_file_bytes = 65535\n",
     ":4: service.log_file_bytes: must be from 65536 to 1099511627776"},
    {"OneLogFile", "[service]\ncontent_root = \"content\"\nlog_file = \"serve.log\"\nlog_files = 1\n",
     ":4: service.log_files: must be from 2 to 1000"},
    {"LogSizeWithoutFile", "[service]\ncontent_root = \"content\"\nlog_files = 5\n", ":3: service.log_files: applies with log_file only"},
    {"LoggingNowhere", "[service]\ncontent_root = \"content\"\nlog_stderr = false\n",
     ":3: service.log_stderr: false needs a log_file"},
    {"HostsNoList", "[service]\ncontent_root = \"content\"\nhosts = \"studio.example\"\n",
     ":3: service.hosts: must be a list of host names"},
    {"HostsAUrl", "[service]\ncontent_root = \"content\"\nhosts = [\"a.example\", \"http://b.example\"]\n",
     ":3: service.hosts[1]: \"http://b.example\" is no host name"},
    {"HostsANumber", "[service]\ncontent_root = \"content\"\nhosts = [80]\n", ":3: service.hosts[0]: must be a string"},
    {"TooFewEventsKept", "[service]\ncontent_root = \"content\"\nevents_kept = 8\n",
     ":3: service.events_kept: must be from 16 to 1000000"},
    {"NoChannel", "[service]\ncontent_root = \"content\"\n", "channel: at least one [[channel]] is needed"},
    {"BadName", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"News\"\noutput = \"file:a\"\n",
     ":4: channel[0].name: \"News\" is not 1-32"},
    {"UnknownPlatform",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nplatform = \"dish\"\n",
     ":6: channel[0].platform: unknown platform \"dish\""},
    {"CuesOverHttp",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\ncues = \"http://x:1\"\n",
     ":6: channel[0].cues: bad cues \"http://x:1\""},
    {"NameTooLong", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"abcdefghijabcdefghijabcdefghijabc\"\noutput = \"file:a\"\n",
     ":4: channel[0].name:"},
    {"DuplicateName",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\n[[channel]]\nname = \"a\"\noutput = \"file:b\"\n",
     ":7: channel[1].name: \"a\" is already the name"},
    {"WrongType", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = 7\noutput = \"file:a\"\n", ":4: channel[0].name: must be a string"},
    {"UnknownBackend", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\nbackend = \"dvb\"\noutput = \"file:a\"\n",
     ":5: channel[0].backend: unknown back end \"dvb\""},
    {"NoOutput", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\n", ":3: channel[0].output: missing"},
    {"BadOutput", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"tcp://x:1\"\n",
     ":5: channel[0].output: expected file:PATH"},
    {"PsiOnVbi", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\nbackend = \"vbi\"\noutput = \"file:a\"\npsi = true\n",
     ":7: channel[0].psi: applies to the mpeg back end only"},
    {"NegativeBreaks", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nbreaks = -1\n",
     ":6: channel[0].breaks: must be a number of seconds"},
    {"BreaksPastADay", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nbreaks = 86400.5\n",
     ":6: channel[0].breaks: must be a number of seconds from 0 to 86400"},
    {"HoldPastADay", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nmax_hold = 86401\n",
     ":6: channel[0].max_hold: must be a number of seconds from 0 to 86400"},
    {"ListenPortAbove", "[service]\nlisten = \"127.0.0.1:65536\"\ncontent_root = \"content\"\n", ":2: service.listen: the port must be a number from 0 to 65535"},
    {"OutputPortZero", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"udp://127.0.0.1:0\"\n",
     ":5: channel[0].output: "},
    {"ZeroMuxRate", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nmuxrate = 0\n",
     ":6: channel[0].muxrate: must be a positive bit rate"},
    {"NotToml", "[service\ncontent_root = 1\n", ":1: "},
    {"UnknownTimezone", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\ntimezone = \"Europe/Olso\"\n",
     ":6: channel[0].timezone: unknown timezone \"Europe/Olso\""},
    {"TimezoneAsOffset", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\ntimezone = 1\n",
     ":6: channel[0].timezone: must be a string"},
    {"FillerNotTable", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = \"loop\"\n",
     ":6: channel[0].filler: must be a table"},
    {"FillerUnknownKey",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = { dir = \"loop\", playtime = 1, loop = true }\n",
     ":6: channel[0].filler.loop: unknown key"},
    {"FillerWithoutPlaytime", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = { dir = \".\" }\n",
     ":6: channel[0].filler.playtime: missing"},
    {"FillerPlaytimeTooBig",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = { dir = \".\", playtime = 2147483648 }\n",
     ":6: channel[0].filler.playtime: must be a 32-bit integer"},
    {"FillerOutsideRoot",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = { dir = \"/\", playtime = 1 }\n",
     ":6: channel[0].filler.dir: dir lies outside the content root"},
    {"FillerMissing",
     "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"file:a\"\nfiller = { dir = \"gone\", playtime = 1 }\n",
     ":6: channel[0].filler.dir: dir is no directory in the content root"},
    {"ThreePaths", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = [\"rtp://127.0.0.1:1\", \"rtp://127.0.0.1:2\", \"rtp://127.0.0.1:3\"]\n",
     ":5: channel[0].output: a list holds one output or the two paths of one RTP stream, not 3"},
    {"TwoUdpPaths", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = [\"udp://127.0.0.1:1\", \"udp://127.0.0.1:2\"]\n",
     ":5: channel[0].output: two outputs are the two paths of one RTP stream"},
    {"OnePathTwice", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = [\"rtp://127.0.0.1:1\", \"rtp://127.0.0.1:1?ttl=2\"]\n",
     ":5: channel[0].output: the two paths both go to"},
    {"PathNotAString", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = [\"rtp://127.0.0.1:1\", 7]\n", ":5: channel[0].output: must be a string"},
    {"PassphraseInUrl", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"srt://127.0.0.1:1?passphrase=secret-words-1\"\n",
     ":5: channel[0].output: bad output \"srt://127.0.0.1:1?passphrase=***\": passphrase= is refused"},
    {"PassphraseFileUnreadable", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"srt://127.0.0.1:1?passphrase_file=nowhere.key\"\n",
     ":5: channel[0].output: cannot read the SRT passphrase file "},
    {"SrtOnVbi", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\nbackend = \"vbi\"\noutput = \"srt://127.0.0.1:1\"\n",
     ":6: channel[0].output: srt:// carries MPEG-2 packets only"},
    {"BadRistProfile", "[service]\ncontent_root = \"content\"\n[[channel]]\nname = \"a\"\noutput = \"rist://127.0.0.1:1?profile=advanced\"\n",
     ":5: channel[0].output: bad output \"rist://127.0.0.1:1?profile=advanced\": profile=advanced is not simple or main"},
};

// The ends of each range are taken: breaks and holds of 0 s and of a day, ports 1 and 65535.
TEST_F(serveConfigTest, TakesTheEndsOfEachRange) {
  // The upper ends are written once as the integer 86400 and once as 86400.0, since a number of
  // seconds may be either in TOML. The tables give the ends that pass; kBadConfigs has the values
  // just beyond, 86400.5, 86401 and port 65536.
  const cServeConfig config = loadServeConfig(write(R"([service]
listen = "127.0.0.1:65535"
content_root = "content"
[[channel]]
name = "a"
output = "udp://127.0.0.1:1"
breaks = 0
max_hold = 0
[[channel]]
name = "b"
output = "rtp://127.0.0.1:65535"
breaks = 86400
max_hold = 86400.0
)"));
  EXPECT_EQ(config.nListenPort, 65535);
  ASSERT_EQ(config.aChannels.size(), 2u);
  EXPECT_EQ(config.aChannels[0].breakSeconds, 0.0);
  EXPECT_EQ(config.aChannels[0].maxHoldSeconds, 0.0);
  EXPECT_EQ(config.aChannels[1].breakSeconds, 86400.0);
  EXPECT_EQ(config.aChannels[1].maxHoldSeconds, 86400.0);
  // A second load, because one file has a single listen key: 65535 was read above, and this one
  // reads the low port. It overwrites the first file, whose values are already held in config.
  EXPECT_EQ(loadServeConfig(write("[service]\nlisten = \"127.0.0.1:1\"\ncontent_root = \"content\"\n"
                                  "[[channel]]\nname = \"a\"\noutput = \"file:a.ts\"\n"))
                .nListenPort,
            1);
}

TEST_F(serveConfigTest, ReadsTheScheduleKeysOfAChannel) {
  // The filler's folder is looked up under the content root while loading, and a missing one is
  // refused, so it has to be made first.
  std::filesystem::create_directory(m_dir.Path() / "content" / "loop");
  const cServeConfig config = loadServeConfig(write(R"([service]
content_root = "content"
[[channel]]
name = "news"
output = "file:news.ts"
timezone = "Europe/Oslo"
filler = { dir = "loop", playtime = 3 }
[[channel]]
name = "sport"
output = "file:sport.ts"
)"));
  EXPECT_EQ(config.aChannels[0].sTimezone, "Europe/Oslo");
  // Fatal, as the two lines after it reach into the optional.
  ASSERT_TRUE(config.aChannels[0].filler);
  // Stays relative to the content root as written, unlike the token file and the log file, which
  // come back joined to the folder of the configuration.
  EXPECT_EQ(config.aChannels[0].filler->sDir, "loop");
  EXPECT_EQ(config.aChannels[0].filler->nPlaytime, 3);
  // The second channel sets neither key: its timezone falls back to UTC and it has no filler.
  EXPECT_EQ(config.aChannels[1].sTimezone, "UTC");
  EXPECT_FALSE(config.aChannels[1].filler);
}

TEST_F(serveConfigTest, TakesSrtRistAndTwoPathsWithTheirFilesRelativeToTheFile) {
  // Written before the load because the passphrase file is read then; one that cannot be read is
  // refused, as the PassphraseFileUnreadable row shows.
  writeText(m_dir.Path() / "srt.key", "a passphrase of words\n");
  const cServeConfig config = loadServeConfig(write(
      "[service]\ncontent_root = \"content\"\n"
      "[[channel]]\nname = \"mux\"\noutput = \"srt://mux.example:9000?latency=400&passphrase_file=srt.key&pbkeylen=32\"\n"
      "[[channel]]\nname = \"far\"\noutput = \"rist://203.0.113.7:8000?profile=simple\"\n"
      "[[channel]]\nname = \"two\"\noutput = [\"rtp://239.1.1.1:5000?ttl=4\", \"rtp://239.2.1.1:5000?ttl=4\"]\n"
      "[[channel]]\nname = \"one\"\noutput = [\"udp://127.0.0.1:5000\"]\n"));
  ASSERT_EQ(config.aChannels.size(), 4u);
  // A path inside a URL's query is made absolute as well. The parameters around it, latency and
  // pbkeylen, keep their values and their order.
  EXPECT_EQ(config.aChannels[0].sOutput,
            "srt://mux.example:9000?latency=400&passphrase_file=" + (m_dir.Path() / "srt.key").string() + "&pbkeylen=32");
  // An empty second output stands for a channel with one path.
  EXPECT_EQ(config.aChannels[0].sSecondOutput, "");
  EXPECT_EQ(config.aChannels[1].sOutput, "rist://203.0.113.7:8000?profile=simple");
  // A list of two is taken for RTP, with two different destinations. The first entry becomes
  // sOutput and the second sSecondOutput, in the order written.
  EXPECT_EQ(config.aChannels[2].sOutput, "rtp://239.1.1.1:5000?ttl=4");
  EXPECT_EQ(config.aChannels[2].sSecondOutput, "rtp://239.2.1.1:5000?ttl=4");
  // A list with one entry means the same as the plain string, so other kinds than RTP may be
  // written that way too.
  EXPECT_EQ(config.aChannels[3].sOutput, "udp://127.0.0.1:5000");
  EXPECT_EQ(config.aChannels[3].sSecondOutput, "");
}

TEST_F(serveConfigTest, ReadsTheClusterWithItsDefaultsAndEachChannelsNodes) {
  // The [cluster] table stands after the channels on purpose of the check: nodes applies with a
  // cluster only, and that must not depend on which table comes first in the file.
  const cServeConfig config = loadServeConfig(
      write("[service]\nlisten = \"127.0.0.1:8081\"\ncontent_root = \"content\"\ndatabase = \"postgresql://h/db\"\n"
            "[[channel]]\nname = \"news\"\noutput = \"file:a\"\nnodes = [\"b\", \"a\"]\n"
            "[[channel]]\nname = \"shop\"\noutput = \"file:b\"\n"
            "[cluster]\nnode = \"a\"\n"));
  ASSERT_TRUE(config.cluster);
  EXPECT_EQ(config.cluster->sNode, "a");
  EXPECT_EQ(config.cluster->lease, std::chrono::milliseconds(3000));
  EXPECT_EQ(config.cluster->sAdvertise, "http://127.0.0.1:8081");
  // The order is kept as written, "b" before "a", and not sorted; a channel without the key has an
  // empty list.
  EXPECT_EQ(config.aChannels[0].asNodes, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(config.aChannels[1].asNodes.empty());
}

// Inherits the fixture so that the content folder exists: a row then fails for the fault it was
// written for and not for a missing content root.
class serveBadConfigTest : public serveConfigTest, public testing::WithParamInterface<cBadConfig> {};

TEST_P(serveBadConfigTest, IsRefusedInOneLineNamingFileLineAndKey) {
  const std::filesystem::path file = write(GetParam().sText);
  // Caught by hand instead of with EXPECT_THROW, because the message is what is checked. An
  // exception of another type is not caught here and fails the test.
  try {
    loadServeConfig(file);
    // Reached only if the faulty text was loaded without an exception.
    FAIL() << "accepted";
  } catch (const cConfigError& error) {
    const std::string sMessage = error.what();
    // The file's full path comes first and the colon after it begins the line number, so the
    // expected part, such as ":3: channels: unknown key", overlaps it by that colon.
    EXPECT_TRUE(sMessage.starts_with(file.string() + ":")) << sMessage;
    EXPECT_NE(sMessage.find(GetParam().sLineAndKey), std::string::npos) << sMessage;
    // Holds for texts the TOML parser itself rejects too, as in NotToml, whose parser error has to
    // be brought onto one line.
    EXPECT_EQ(sMessage.find('\n'), std::string::npos) << sMessage;
  }
}

// The case's name becomes the end of the test's name, so GoogleTest needs each to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Configs, serveBadConfigTest, testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.sName); });

// Both ends of the length are tried, 1 and 32 taken, 0 and 33 refused. Underscore, slash and quote
// are outside the set of characters; an upper-case name is covered by the BadName row.
TEST(serveChannelNameTest, AllowsLowerCaseDigitsAndDashesUpTo32) {
  EXPECT_TRUE(isChannelName("a"));
  EXPECT_TRUE(isChannelName("news-24"));
  EXPECT_TRUE(isChannelName(std::string(32, 'x')));
  EXPECT_FALSE(isChannelName(""));
  EXPECT_FALSE(isChannelName(std::string(33, 'x')));
  EXPECT_FALSE(isChannelName("a_b"));
  EXPECT_FALSE(isChannelName("a/b"));
  EXPECT_FALSE(isChannelName("a\"b"));
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
