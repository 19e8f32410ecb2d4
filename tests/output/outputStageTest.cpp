// The output stage's pieces: CRC and PSI bytes, target URLs, the rate check, and a fast stage
// on a manual clock, whose every packet must land in the first free slot at or after its time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "tests/support/testFiles.h"
#include "tools/streamer/output/cMuxSlots.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool {
namespace {

using namespace std::chrono_literals;

// One counter shared by both tables would fail in the first round, where the PMT would carry 1
// instead of 0.
TEST(psiTablesTest, SectionsCarryTheirCrcAndEachTableItsOwnCounter) {
  const std::string sCheck = "123456789";
  EXPECT_EQ(crc32Mpeg(std::span(reinterpret_cast<const uint8_t*>(sCheck.data()), sCheck.size())), 0x0376E6E7U);
  cPsiTables psi(7, 0x200, 1001, 0x06);
  // Eighteen rounds run past the end of the 4-bit continuity counter: rounds 16 and 17 expect 0
  // and 1 again.
  for (int n = 0; n < 18; ++n) {
    const tTsPacket aPat = [&] { tTsPacket a; std::ranges::copy(psi.NextPat(), a.begin()); return a; }();
    const tTsPacket aPmt = [&] { tTsPacket a; std::ranges::copy(psi.NextPmt(), a.begin()); return a; }();
    EXPECT_EQ(packetPid(aPat), 0);
    EXPECT_EQ(packetPid(aPmt), 0x200);
    EXPECT_EQ(aPat[3], 0x10 | (n & 0x0F));
    EXPECT_EQ(aPmt[3], 0x10 | (n & 0x0F));
    // A section with its CRC appended has the CRC residue 0.
    for (const tTsPacket* p : {&aPat, &aPmt}) {
      // The section starts at byte 5, after the 4-byte header and the pointer_field. Its
      // section_length counts what follows the length field, so 3 bytes are added for the start: a
      // PAT with one programme has 13, which makes 16 bytes with the CRC.
      const size_t nLength = (((*p)[6] & 0x0F) << 8 | (*p)[7]) + 3;
      EXPECT_EQ(crc32Mpeg(std::span(p->data() + 5, nLength)), 0U);
    }
    EXPECT_EQ((aPat[8] << 8 | aPat[9]), knTransportStreamId);        // transport_stream_id
    EXPECT_EQ((aPat[13] << 8 | aPat[14]), 7);                        // program_number
    EXPECT_EQ(((aPat[15] & 0x1F) << 8 | aPat[16]), 0x200);           // its PMT PID
    EXPECT_EQ((aPmt[8] << 8 | aPmt[9]), 7);                          // program_number
    EXPECT_EQ(((aPmt[13] & 0x1F) << 8 | aPmt[14]), knNullPid);       // PCR_PID: none
    EXPECT_EQ(aPmt[17], 0x06);                                       // stream_type
    EXPECT_EQ(((aPmt[18] & 0x1F) << 8 | aPmt[19]), 1001);            // elementary_PID
  }
}

// One target text and what Parse makes of it. With sError set the text must be refused, and the
// type, host and port of the row are not looked at.
struct cTargetCase {
  const char* sName;
  const char* sText;
  cOutputTarget::eKind eType;
  const char* sHostOrPath;
  int nPort;
  const char* sError;  // empty: parses
};
// GoogleTest calls this to print a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const cTargetCase& c, std::ostream* pOut) { *pOut << c.sName; }

// Several rows sit on a limit. pkts=349 would make 349 x 188 = 65612 bytes, more than a UDP
// datagram can hold, and pkts=8 makes 1504 bytes against the 1316 (7 packets) of SRT and RIST. A
// lone port means this host, a listener without a host means all addresses, and a question mark
// after file: stays in the path.
const cTargetCase kTargets[] = {
    {"PlainPath", "out.ts", cOutputTarget::eKind::eFile, "out.ts", 0, ""},
    {"FilePrefix", "file:/tmp/a?b.ts", cOutputTarget::eKind::eFile, "/tmp/a?b.ts", 0, ""},
    {"Stdout", "-", cOutputTarget::eKind::eStdout, "", 0, ""},
    {"Udp", "udp://239.1.1.1:5000?ttl=4&iface=lo&pkts=7&tos=184&localaddr=127.0.0.1", cOutputTarget::eKind::eUdp, "239.1.1.1", 5000, ""},
    {"UdpPortOnly", "udp://5000", cOutputTarget::eKind::eUdp, "127.0.0.1", 5000, ""},
    {"RtpIpv6", "rtp://[::1]:5004", cOutputTarget::eKind::eRtp, "::1", 5004, ""},
    {"LowestPort", "udp://127.0.0.1:1", cOutputTarget::eKind::eUdp, "127.0.0.1", 1, ""},
    {"HighestPort", "rtp://127.0.0.1:65535", cOutputTarget::eKind::eRtp, "127.0.0.1", 65535, ""},
    {"PortZero", "udp://127.0.0.1:0", cOutputTarget::eKind::eUdp, "", 0, "port must be a number from 1 to 65535"},
    {"BadPort", "udp://127.0.0.1:70000", cOutputTarget::eKind::eUdp, "", 0, "port must be a number from 1 to 65535"},
    {"UnknownOption", "udp://127.0.0.1:5000?hops=3", cOutputTarget::eKind::eUdp, "", 0, "unknown option \"hops\""},
    {"TtlOutOfRange", "udp://127.0.0.1:5000?ttl=256", cOutputTarget::eKind::eUdp, "", 0, "ttl=256 is not a number from 0 to 255"},
    {"TooManyPackets", "rtp://127.0.0.1:5000?pkts=349", cOutputTarget::eKind::eRtp, "", 0, "pkts=349"},
    {"NoValue", "udp://127.0.0.1:5000?ttl", cOutputTarget::eKind::eUdp, "", 0, "option \"ttl\" has no value"},
    {"UnknownScheme", "tcp://127.0.0.1:5000", cOutputTarget::eKind::eUdp, "", 0, "unknown scheme \"tcp\""},
    {"SrtCaller", "srt://mux.example:9000?latency=400&streamid=%23!%3A%3Ar%3Dlive&pkts=7&pbkeylen=24", cOutputTarget::eKind::eSrt, "mux.example", 9000, ""},
    {"SrtListenerOnEveryAddress", "srt://:9000?mode=listener", cOutputTarget::eKind::eSrt, "0.0.0.0", 9000, ""},
    {"SrtRendezvous", "srt://[::1]:9000?mode=rendezvous&localport=9001&tos=184", cOutputTarget::eKind::eSrt, "::1", 9000, ""},
    {"Rist", "rist://127.0.0.1:8000?profile=simple&buffer=500", cOutputTarget::eKind::eRist, "127.0.0.1", 8000, ""},
    {"SrtOverItsPayload", "srt://127.0.0.1:9000?pkts=8", cOutputTarget::eKind::eSrt, "", 0, "over SRT live mode's payload limit of 1316 bytes"},
    {"RistOverItsPayload", "rist://127.0.0.1:9000?pkts=8", cOutputTarget::eKind::eRist, "", 0, "payload limit of 1316 bytes"},
    {"SrtUnknownMode", "srt://127.0.0.1:9000?mode=server", cOutputTarget::eKind::eSrt, "", 0, "mode=server is not caller, listener or rendezvous"},
    {"SrtKeyLength", "srt://127.0.0.1:9000?pbkeylen=20", cOutputTarget::eKind::eSrt, "", 0, "pbkeylen=20 is not 16, 24 or 32"},
    {"SrtLocalPortOfACaller", "srt://127.0.0.1:9000?localport=9001", cOutputTarget::eKind::eSrt, "", 0, "localport= applies to mode=rendezvous only"},
    {"SrtStreamIdOfAListener", "srt://:9000?mode=listener&streamid=a", cOutputTarget::eKind::eSrt, "", 0, "streamid= does not apply to a listener"},
    {"SrtBadEscape", "srt://127.0.0.1:9000?streamid=%zz", cOutputTarget::eKind::eSrt, "", 0, "streamid= has a % that is not followed by two hex digits"},
    {"UdpTakesNoSrtOption", "udp://127.0.0.1:5000?latency=20", cOutputTarget::eKind::eUdp, "", 0, "unknown option \"latency\" (expected ttl"},
    {"RistUnknownProfile", "rist://127.0.0.1:5000?profile=advanced", cOutputTarget::eKind::eRist, "", 0, "profile=advanced is not simple or main"},
};

class outputTargetTest : public testing::TestWithParam<cTargetCase> {};

TEST_P(outputTargetTest, ParsesOrNamesTheValueAtFault) {
  const cTargetCase& c = GetParam();
  if (*c.sError) {
    try {
      cOutputTarget::Parse(c.sText);
      FAIL() << "parsed";
    } catch (const std::runtime_error& error) {
      {
        const std::string sMessage = error.what();
        EXPECT_NE(sMessage.find(c.sText), std::string::npos) << sMessage;
        EXPECT_NE(sMessage.find(c.sError), std::string::npos) << sMessage;
      }
    }
    return;
  }
  const cOutputTarget target = cOutputTarget::Parse(c.sText);
  EXPECT_EQ(target.eType, c.eType);
  // sHostOrPath serves both kinds of target; standard output has neither, so its row expects an
  // empty path.
  EXPECT_EQ(target.IsNetwork() ? target.sHost : target.sPath, c.sHostOrPath);
  EXPECT_EQ(target.nPort, c.nPort);
}

INSTANTIATE_TEST_SUITE_P(Targets, outputTargetTest, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(outputTargetTest, ReadsSrtOptionsAndNeverShowsAPassphraseGivenInTheUrl) {
  const cOutputTarget srt = cOutputTarget::Parse("srt://127.0.0.1:9000?mode=rendezvous&streamid=%23!%3A%3Ar%3Dlive%26m&latency=250");
  EXPECT_EQ(srt.eMode, cOutputTarget::eSrtMode::eRendezvous);
  // Options are split at & before the escapes are decoded. The other way round, %26 would become a
  // separator, cutting the id short after live and leaving an option named m.
  EXPECT_EQ(srt.sStreamId, "#!::r=live&m");
  EXPECT_EQ(srt.nLatencyMs, 250);
  const std::string sSecret = "very-secret-words";
  // The passphrase is once the only option and once stands between two others, so its value ends
  // at the end of the text in one URL and at an & in the other.
  for (const std::string& sUrl : {"srt://127.0.0.1:9000?passphrase=" + sSecret, "srt://127.0.0.1:9000?latency=20&passphrase=" + sSecret + "&pkts=7"}) {
    try {
      cOutputTarget::Parse(sUrl);
      ADD_FAILURE() << "took a passphrase in the URL";
    } catch (const std::runtime_error& error) {
      const std::string sMessage = error.what();
      // Other refusals quote the full URL. This one must leave the secret out and name the two
      // other ways to give it, a file and an environment variable.
      EXPECT_EQ(sMessage.find(sSecret), std::string::npos) << sMessage;
      EXPECT_NE(sMessage.find("passphrase_file=PATH"), std::string::npos) << sMessage;
      EXPECT_NE(sMessage.find("STREAMER_SRT_PASSPHRASE"), std::string::npos) << sMessage;
    }
    EXPECT_EQ(cOutputTarget::Shown(sUrl).find(sSecret), std::string::npos);
  }
  // One character becomes three asterisks, so the text does not give the length away, and the
  // options around it stay as written.
  EXPECT_EQ(cOutputTarget::Shown("srt://h:1?latency=20&passphrase=x&pkts=7"), "srt://h:1?latency=20&passphrase=***&pkts=7");
}

TEST(muxSlotsTest, TheNeededRateIsTheLowestThatCarriesTheModuleAndThePsi) {
  for (const int64_t nPackets : {1, 4, 39, 100, 1000}) {
    for (const bool bPsi : {true, false}) {
      const int64_t nRate = cMuxSlots::NeededRate(nPackets, bPsi);
      EXPECT_GE(cMuxSlots::FreeSlotsPerModulePeriod(nRate, bPsi), nPackets) << nPackets;
      // One bit/s less must fall short, which makes NeededRate the lowest rate and not just a
      // sufficient one.
      EXPECT_LT(cMuxSlots::FreeSlotsPerModulePeriod(nRate - 1, bPsi), nPackets) << nPackets;
      EXPECT_NO_THROW(cMuxSlots::Check(nRate, bPsi, nPackets));
      try {
        cMuxSlots::Check(nRate - 1, bPsi, nPackets);
        ADD_FAILURE() << "took " << nRate - 1;
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("needs " + std::to_string(nRate) + " bit/s"), std::string::npos) << error.what();
      }
    }
  }
  // A year of stream time at the highest rate stays exact.
  const cMuxSlots slots(cMuxSlots::smk_nMaxRate, true, tUtcTime{});
  // Elapsed time multiplied by the rate is the risk here: a year is about 3.15e16 nanoseconds, and
  // a plain signed 64-bit product overflows from a rate of 293 on. The checks below hold the slot
  // from both sides: it is not before the time, and its predecessor is.
  const int64_t nSlot = slots.SlotAt(tUtcTime{} + std::chrono::hours(24 * 365));
  EXPECT_GE(slots.TimeOf(nSlot), tUtcTime{} + std::chrono::hours(24 * 365));
  EXPECT_LT(slots.TimeOf(nSlot - 1), tUtcTime{} + std::chrono::hours(24 * 365));
}

// Reads raw bytes, as istreambuf_iterator skips no whitespace. A file that cannot be opened gives
// an empty vector, not an error.
std::vector<uint8_t> readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fast stage at a mux rate on a manual clock, fed bursts at chosen stream times.
class fastMuxTest : public testing::Test {
protected:
  // A packet is 188 x 8 = 1504 bits, and 150'400 / 1504 = 100.
  static constexpr int64_t knRate = 150'400;  // 100 slots a second: slot n at n x 10 ms

  // Sends bursts of nPackets data packets at the given offsets, then finishes at dtEnd.
  std::vector<uint8_t> Play(const std::vector<std::pair<std::chrono::milliseconds, int>>& aBursts, std::chrono::milliseconds end,
                            const std::string& sName) {
    // Time moves only when Play advances it, so the slots taken do not depend on how fast the test
    // runs.
    auto pClock = std::make_shared<cManualClock>();
    cOutputOptions options;
    options.sTarget = (m_scratch / sName).string();
    options.nMuxRate = knRate;
    options.bFast = true;
    cTransportDescription description;
    description.nDataPid = 1001;
    description.nPacketsPerModule = 4;
    cOutputStage stage(options, eBackend::eMpeg, description, pClock);
    const auto dtStart = pClock->Now();
    uint8_t nCounter = 0;
    for (const auto& [at, nPackets] : aBursts) {
      // Advance takes a step while the burst's time is an offset from the start, so the time
      // already passed is taken off: offsets 0, 100 and 255 ms give steps of 0, 100 and 155.
      // Bursts must be listed in rising order.
      pClock->Advance(at - std::chrono::duration_cast<std::chrono::milliseconds>(pClock->Now() - dtStart));
      for (int n = 0; n < nPackets; ++n) {
        tTsPacket aPacket;
        aPacket.fill(nCounter);
        aPacket[0] = 0x47;
        // 0x03 and 0xE9 make PID 1001, the nDataPid of the description.
        aPacket[1] = 0x03;
        aPacket[2] = 0xE9;
        // The low 4 bits go into the header, while nCounter runs on as the total checked after
        // Finish. It is 8 bits wide, so one play can hold at most 255 packets.
        aPacket[3] = static_cast<uint8_t>(0x10 | (nCounter++ & 0x0F));
        stage.Packet(aPacket);
      }
    }
    // Runs the clock on from the last burst so that the idle slots up to the end are written too.
    // Finish has to come before the file is read.
    pClock->Advance(end - std::chrono::duration_cast<std::chrono::milliseconds>(pClock->Now() - dtStart));
    stage.Finish();
    EXPECT_EQ(stage.Counters().nDataPackets, nCounter);
    return readAll(m_scratch / sName);
  }

  Brenlow::Streamer::Testing::cTempDir m_scratch;
};

TEST_F(fastMuxTest, EveryDataPacketTakesTheFirstFreeSlotAtOrAfterItsTime) {
  // Slot 10 is a PAT, 11 a PMT: the burst at 100 ms waits for slot 12; the one at 255 ms takes
  // slot 26 (the first at or after 255 ms), two more follow it.
  const std::vector<uint8_t> aOut = Play({{0ms, 1}, {100ms, 2}, {255ms, 3}}, 1000ms, "a.ts");
  ASSERT_EQ(aOut.size() % 188, 0u);
  EXPECT_EQ(aOut.size() / 188, 101u);  // slots 0 to 100: every slot up to the end
  std::vector<size_t> anDataSlots;
  for (size_t n = 0; n * 188 < aOut.size(); ++n) {
    const int32_t nPid = packetPid(std::span(aOut).subspan(n * 188, 188));
    // PSI recurs every 10 slots, which is 100 ms at this rate, with the PMT right after the PAT.
    // Slots with neither PSI nor data hold a null packet, which keeps the rate constant.
    if (n % 10 == 0) EXPECT_EQ(nPid, 0) << n;
    else if (n % 10 == 1) EXPECT_EQ(nPid, 0x100) << n;
    else if (nPid == 1001) anDataSlots.push_back(n);
    else EXPECT_EQ(nPid, 0x1FFF) << n;
  }
  // The packet sent at 0 ms gets slot 2, as slots 0 and 1 hold the first PAT and PMT.
  EXPECT_EQ(anDataSlots, (std::vector<size_t>{2, 12, 13, 26, 27, 28}));
}

TEST_F(fastMuxTest, TheSameTimesGiveTheSameBytes) {
  const std::vector<std::pair<std::chrono::milliseconds, int>> aBursts{{0ms, 4}, {2000ms, 4}, {2100ms, 1}, {4000ms, 4}};
  EXPECT_EQ(Play(aBursts, 6000ms, "a.ts"), Play(aBursts, 6000ms, "b.ts"));
}

TEST(outputStageTest, RefusesSettingsThatCannotMakeAValidStream) {
  auto pClock = std::make_shared<cManualClock>();
  cTransportDescription description;
  description.nDataPid = 256;
  description.nPacketsPerModule = 4;
  // The constructor itself has to throw, as no packet is sent here. sPart is the piece of the
  // message that names the reason, which tells the expected refusal from some other one.
  const auto refused = [&](cOutputOptions options, eBackend eKind, const std::string& sPart) {
    options.sTarget = options.sTarget.empty() ? "/dev/null" : options.sTarget;
    try {
      cOutputStage stage(options, eKind, description, pClock);
      ADD_FAILURE() << "took it: " << sPart;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(sPart), std::string::npos) << error.what();
    }
  };
  const auto options = [](std::string sTarget, std::optional<int64_t> nMuxRate, int32_t nProgram, int32_t nPmtPid) {
    cOutputOptions o;
    o.sTarget = std::move(sTarget);
    o.nMuxRate = nMuxRate;
    o.nProgram = nProgram;
    o.nPmtPid = nPmtPid;
    return o;
  };
  // 0x100 is 256, the data PID set above. The later cases use 0x200, so this clash cannot stand in
  // for their own fault.
  refused(options("", {}, 1, 0x100), eBackend::eMpeg, "pmt-pid 256 is the data PID");
  refused(options("", {}, 0, 0x200), eBackend::eMpeg, "program 0");
  // 1000 bit/s is less than one packet of 1504 bits a second.
  refused(options("", 1000, 1, 0x200), eBackend::eMpeg, "needs");
  refused(options("", 1000000, 1, 0x200), eBackend::eVbi, "mpeg back end only");
  refused(options("rtp://127.0.0.1:5004", {}, 1, 0x200), eBackend::eOpenTv, "MPEG-2 packets only");
  refused(options("udp://127.0.0.1:5004?iface=lo", {}, 1, 0x200), eBackend::eMpeg, "iface=lo applies to a multicast group only");
  refused(options("srt://127.0.0.1:5004", {}, 1, 0x200), eBackend::eVbi, "srt:// carries MPEG-2 transport streams only");
  ::unsetenv("STREAMER_SRT_PASSPHRASE");
  // The variable is cleared first, since a passphrase found there would satisfy the key length and
  // nothing would be refused.
  refused(options("srt://127.0.0.1:5004?pbkeylen=16", {}, 1, 0x200), eBackend::eMpeg, "pbkeylen=16 needs a passphrase");
  // The last pair has the same host and port and differs only in ttl, which does not make it a
  // second destination.
  for (const auto& [sFirst, sSecond, sPart] :
       {std::tuple{"udp://127.0.0.1:5004", "rtp://127.0.0.1:5006", "both must be rtp:// URLs"},
        std::tuple{"rtp://127.0.0.1:5004", "srt://127.0.0.1:5006", "both must be rtp:// URLs"},
        std::tuple{"rtp://127.0.0.1:5004", "rtp://127.0.0.1:5004?ttl=3", "each path needs its own destination"}}) {
    cOutputOptions twoPaths = options(sFirst, {}, 1, 0x200);
    twoPaths.sSecondTarget = sSecond;
    refused(twoPaths, eBackend::eMpeg, sPart);
  }
  // An SRT listener on a port that is taken is refused before anything plays.
  const int nTaken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system picks a free one and getsockname reads back which. SRT
  // runs over UDP, so this plain datagram socket is enough to occupy the port; it must stay open
  // until the refusal has been checked.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(nTaken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t nLength = sizeof address;
  ::getsockname(nTaken, reinterpret_cast<sockaddr*>(&address), &nLength);
  const std::string sPort = std::to_string(ntohs(address.sin_port));
  refused(options("srt://127.0.0.1:" + sPort + "?mode=listener", {}, 1, 0x200), eBackend::eMpeg, "cannot listen on 127.0.0.1:" + sPort);
  ::close(nTaken);
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool
