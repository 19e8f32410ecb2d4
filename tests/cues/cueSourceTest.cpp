/*
 * Runs a cue source against real loopback datagrams while its time comes from a manual clock. A
 * test builds transport packets with the stream writer, sends them in one datagram and waits for
 * the log line or action that shows they were read. Only then does it move the clock and check
 * what came out and when. The order matters: input is read in real time, so a clock moved too
 * early could pass a splice time the source has not heard of yet.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>

#include "Streamer/platform/cManualClock.h"
#include "tests/cues/cueStreamBuilder.h"
#include "tools/streamer/cues/cCueSource.h"
#include "tools/streamer/common/cUniqueFd.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Tool::Cues;
using Brenlow::Streamer::Tool::cUniqueFd;
using namespace Brenlow::Streamer::Tool::Cues::Testing;
using namespace std::chrono_literals;
using eLevel = IStreamerLogger::eStreamerLogLevel;

namespace {

constexpr auto kRealBound = 20s;  // how long a test waits for a thread, however loaded the machine
// In 27 MHz units. Divided by 300 it gives exactly 1'000'000 in the 90 kHz units of splice times,
// so a test can add 90'000 per second to it.
constexpr uint64_t knPcr = 1'000'000ULL * 300;

// The channel's side: the actions and the log lines, each with the channel clock's time.
class cChannelSide : public ICueActions {
public:
  explicit cChannelSide(std::shared_ptr<cManualClock> pClock) : m_pClock(std::move(pClock)) {}

  void BreakOut(const cCueBreak& brk) override { add(brk); }
  void BreakReturn(const cCueReturn& ret) override { add(ret); }
  void Log(eLevel eLevel, const std::string& sLine) {
    std::scoped_lock lock(m_mutex);
    aLog.emplace_back(eLevel, sLine);
    m_cv.notify_all();
  }

  // Here n is the total since the start, not the number of new actions. The predicate is tested
  // under the lock before sleeping, so an action that came before the call counts too. Returns
  // false after kRealBound of real time.
  bool WaitForActions(size_t n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kRealBound, [&] { return aActions.size() >= n; });
  }
  // Waits for the nth line (counted from 1) that holds sText.
  bool WaitForLine(const std::string& sText, size_t n = 1) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kRealBound, [&] { return linesLocked(sText) >= n; });
  }
  size_t Lines(const std::string& sText) {
    std::scoped_lock lock(m_mutex);
    return linesLocked(sText);
  }

  // Public so that a test can hold it while it reads the two vectors. It is not recursive: the
  // wait functions, Lines and the fixture's actions() take it themselves and must not be called
  // while it is held.
  std::mutex m_mutex;
  std::vector<std::pair<std::variant<cCueBreak, cCueReturn>, tUtcTime>> aActions;  // guarded by m_mutex
  std::vector<std::pair<eLevel, std::string>> aLog;                                  // guarded by m_mutex

private:
  template <typename t>
  void add(const t& action) {
    std::scoped_lock lock(m_mutex);
    // Stamped with the manual clock at the moment of the call, so that a test can compare it
    // exactly with dtStart plus an offset.
    aActions.emplace_back(action, m_pClock->Now());
    m_cv.notify_all();
  }
  // The caller holds m_mutex. Lines are counted, not occurrences: a line with the text twice
  // counts once.
  size_t linesLocked(const std::string& sText) const {
    return static_cast<size_t>(
        std::count_if(aLog.begin(), aLog.end(), [&](const auto& p) { return p.second.find(sText) != std::string::npos; }));
  }

  std::shared_ptr<cManualClock> m_pClock;
  std::condition_variable m_cv;
};

// A cue source on a loopback port the system chose, on a manual clock, and a sender to it.
class cCueSourceTest : public testing::Test {
protected:
  std::shared_ptr<cManualClock> pClock = std::make_shared<cManualClock>();
  cChannelSide channel{pClock};
  // Declared after the clock and the channel because members are destroyed in reverse order: the
  // source, which holds a reference to the channel and callbacks into it, goes first.
  std::unique_ptr<cCueSource> pSource;
  cUniqueFd sender{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  cStreamWriter writer;
  tUtcTime dtStart = pClock->Now();

  // Fills the URL by hand instead of parsing it, since the parser refuses port 0, which here lets
  // the system choose a free port. send() asks the source for the port it got.
  void start(cCueSourceUrl::eKind eKind = cCueSourceUrl::eKind::eUdp) {
    cCueSourceUrl url;
    url.eType = eKind;
    url.sHost = "127.0.0.1";
    url.sText = "udp://127.0.0.1:0";
    auto pInput = ICueInput::Open(url, [this](eLevel e, const std::string& s) { channel.Log(e, s); });
    pSource = std::make_unique<cCueSource>(std::move(pInput), url.sText, std::nullopt, pClock, channel,
                                           [this](eLevel e, const std::string& s) { channel.Log(e, s); });
  }
  // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
  // calling test goes on.
  void send(std::span<const uint8_t> aDatagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(pSource->get_LocalPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(sender.get(), aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(aDatagram.size()));
  }
  // TakeBytes empties the buffer but keeps the continuity counters, so the next datagram carries
  // on where this one ended.
  void sendWritten() { send(writer.TakeBytes()); }
  // PAT, PMT and a PCR that sets the programme's time knPcr at the clock's now.
  void sendProgramme() {
    // The PAT names the PID of the PMT, and the PMT names the PID of the PCR, so each must come
    // before what it announces.
    writer.Pat();
    writer.Pmt();
    writer.Pcr(knPcr);
    sendWritten();
    ASSERT_TRUE(channel.WaitForLine("is up"));
  }
  // Moves the channel clock and waits until the timer has done what was due and sleeps again.
  void advance(std::chrono::milliseconds d) {
    pClock->Advance(d);
    ASSERT_TRUE(pClock->WaitForSleepers(1, kRealBound));
  }
  size_t actions() {
    std::scoped_lock lock(channel.m_mutex);
    return channel.aActions.size();
  }
};

TEST_F(cCueSourceTest, BreakRunsFromTheSpliceTimeOnTheChannelClock) {
  start();
  sendProgramme();
  cInsertFields f;
  f.nEventId = 21;
  // 1'000'000 + 180'000 = 1'180'000, which is two seconds after the PCR that was sent at dtStart.
  f.nPts = knPcr / 300 + 2 * 90'000;
  f.nDuration = 2 * 90'000;
  writer.Splice(insertSection(f));
  sendWritten();
  // The section must have been read before the clock moves.
  ASSERT_TRUE(channel.WaitForLine("splice_insert event 21"));
  // One millisecond short of the splice time, so nothing may happen yet. The next step lands on it
  // exactly. The same pair of steps then brackets the end of the two-second duration, at dtStart +
  // 4s.
  advance(1999ms);
  EXPECT_EQ(actions(), 0U);
  advance(1ms);
  ASSERT_TRUE(channel.WaitForActions(1));
  advance(1999ms);
  EXPECT_EQ(actions(), 1U);
  advance(1ms);
  ASSERT_TRUE(channel.WaitForActions(2));
  // Locked only now, since WaitForActions and actions() above take the same mutex.
  std::scoped_lock lock(channel.m_mutex);
  const auto& [out, dtOut] = channel.aActions[0];
  ASSERT_TRUE(std::holds_alternative<cCueBreak>(out));
  EXPECT_EQ(std::get<cCueBreak>(out).nEventId, 21U);
  EXPECT_EQ(std::get<cCueBreak>(out).dtSplice, dtStart + 2s);
  EXPECT_EQ(dtOut, dtStart + 2s);
  const auto& [ret, dtRet] = channel.aActions[1];
  ASSERT_TRUE(std::holds_alternative<cCueReturn>(ret));
  EXPECT_EQ(std::get<cCueReturn>(ret).eWhy, eCueEnd::eDuration);
  EXPECT_EQ(dtRet, dtStart + 4s);
}

TEST_F(cCueSourceTest, SilenceIsToldOnceAndTheReturnToo) {
  start();
  sendProgramme();
  // Silence becomes a loss at five seconds: at 4999 ms the source is still up, one millisecond
  // later it is lost.
  advance(4999ms);
  EXPECT_EQ(channel.Lines("lost"), 0U);
  EXPECT_TRUE(pSource->IsUp());
  advance(1ms);
  ASSERT_TRUE(channel.WaitForLine("lost"));
  EXPECT_EQ(pSource->Status().eState, cCueSource::eCueState::eLost);
  advance(60s);
  EXPECT_EQ(channel.Lines("lost"), 1U);
  // The clock has moved 4999 ms + 1 ms + 60 s = 65 s since the first PCR, so this one is 65 s
  // further on as well and the two timelines still agree.
  writer.Pcr(knPcr + 65 * 27'000'000ULL);
  sendWritten();
  ASSERT_TRUE(channel.WaitForLine("is back"));
  EXPECT_TRUE(pSource->IsUp());
  // Watched again: a second silence is a second loss.
  ASSERT_TRUE(pClock->WaitForSleepers(1, kRealBound));
  advance(5s);
  ASSERT_TRUE(channel.WaitForLine("lost", 2));
  std::scoped_lock lock(channel.m_mutex);
  for (const auto& [eLineLevel, sLine] : channel.aLog) {
    if (sLine.find("lost") != std::string::npos || sLine.find("is back") != std::string::npos) {
      EXPECT_EQ(eLineLevel, eLevel::eStreamerLogLevel_WARNING) << sLine;
    }
  }
}

TEST_F(cCueSourceTest, NothingAtAllIsLostToo) {
  start();
  // No datagram was ever sent, so the five seconds run from the start of the source.
  advance(5s);
  ASSERT_TRUE(channel.WaitForLine("lost: nothing has come"));
  EXPECT_EQ(cCueSource::StateName(pSource->Status().eState), "lost");
}

TEST_F(cCueSourceTest, RtpHeaderWithCsrcsExtensionAndPaddingIsStripped) {
  start(cCueSourceUrl::eKind::eRtp);
  writer.Pat();
  writer.Pmt();
  writer.Pcr(knPcr);
  cInsertFields f;
  f.nEventId = 5;
  // An immediate splice carries no time, so the action comes without the clock being moved.
  f.bImmediate = true;
  writer.Splice(insertSection(f));
  const tBytes aTs = writer.TakeBytes();
  // V=2, P, X, CC=2; PT 33; then 2 CSRCs, an extension of one word, 4 bytes of padding.
  tBytes aRtp{0xB2, 33, 0x12, 0x34, 0, 0, 0, 1, 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9};
  aRtp.insert(aRtp.end(), aTs.begin(), aTs.end());
  // The last padding byte gives the padding's length, itself included: 4.
  aRtp.insert(aRtp.end(), {0, 0, 0, 4});
  // Both this datagram and the next are shorter than the 12-byte fixed RTP header, yet a single
  // log line is expected for the two.
  send(std::span<const uint8_t>(aRtp.data(), 3));  // no RTP: dropped, told once
  send(std::span<const uint8_t>(aRtp.data(), 5));
  send(aRtp);
  ASSERT_TRUE(channel.WaitForActions(1));
  EXPECT_EQ(channel.Lines("not RTP"), 1U);
  const cCueSource::cStatus status = pSource->Status();
  // The 28 header bytes and the padding must be cut exactly. One byte more or less would shift the
  // packets off their sync bytes.
  EXPECT_EQ(status.stream.nSyncLosses, 0U);
  EXPECT_EQ(status.counters.anByCommand[cCueCounters::eCommand_SpliceInsert], 1U);
  ASSERT_TRUE(status.onAir);
  EXPECT_EQ(status.onAir->nEventId, 5U);
}

TEST_F(cCueSourceTest, MalformedSectionsAreCountedApart) {
  start();
  sendProgramme();
  cInsertFields f;
  tBytes aBad = insertSection(f);
  // Flips the last byte of the CRC and leaves the rest intact, so only the checksum is wrong.
  aBad.back() ^= 0xFF;
  writer.Splice(aBad);
  writer.Splice(spliceSection(knSpliceNull, {}));
  sendWritten();
  ASSERT_TRUE(channel.WaitForLine("malformed"));
  // The null that follows it in the same datagram is counted too.
  const cCueSource::cStatus status = pSource->Status();
  EXPECT_EQ(status.counters.nMalformed, 1U);
  EXPECT_EQ(status.counters.anByCommand[cCueCounters::eCommand_SpliceNull], 1U);
  // The command type in the bad section is readable, but a section that fails its CRC is not
  // counted under its command.
  EXPECT_EQ(status.counters.anByCommand[cCueCounters::eCommand_SpliceInsert], 0U);
}

}  // namespace
