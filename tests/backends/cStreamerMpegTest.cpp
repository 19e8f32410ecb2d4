/*
 * Checks how an MPEG-2 streamer cuts a module into transport packets, rewrites their headers from
 * a host's description and spreads them over time in bursts. Most tests build a rig that joins a
 * streamer to a manual clock and a packet capture, send modules through it and compare the
 * captured bytes and send times with the source module. Tests without pacing set the interval to 0
 * and send on their own thread. Paced ones send on another thread and repeat one order of calls:
 * wait until the sender sleeps, look at the capture, then advance the clock. The later tests go
 * through cue, play and stop, so that the streamer's own send thread calls the same code.
 */
#include "Streamer/backends/cStreamerMpeg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Streamer/platform/errors.h"
#include "tests/backends/backendTestSupport.h"
#include "tests/support/cRecordingObserver.h"
#include "tests/support/cCapturingLogger.h"
#include "tests/support/cPacketCapture.h"

namespace Brenlow::Streamer::Testing {
namespace {

using namespace std::chrono_literals;
using cMpeg = cBackendAccess<cStreamerMpeg>;
using tBytes = std::vector<uint8_t>;

// Packets of nPacketSize bytes, each starting with the sync byte and otherwise all different.
tBytes makeModule(size_t nPackets, size_t nPacketSize = 188, uint8_t nSeed = 1) {
  // A different seed gives each module of a test its own bytes, so that a packet taken from the
  // wrong module shows up in the comparison.
  tBytes aModule = patternBytes(nPackets * nPacketSize, nSeed);
  for (size_t i = 0; i < nPackets; ++i) aModule[i * nPacketSize] = 0x47;
  return aModule;
}

// The element goes into the PMT as it is given, so a case can also put something else first, such
// as an XML comment.
std::string document(const std::string& sPayloadElement) {
  return "<Root><ProgramStream><PATEntry><PMT>" + sPayloadElement +
         "</PMT></PATEntry></ProgramStream></Root>";
}

// The object is shared, so a test that keeps the pointer can parse a new document into it while a
// streamer holds it.
std::shared_ptr<cMpegHeaderInfo> headerInfo(const std::string& sPayloadElement) {
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  pInfo->set_MpegHeaderInfoString(document(sPayloadElement));
  return pInfo;
}

// The PID is 13 bits: the low five of byte 1 and all of byte 2. Bytes 0x7F 0xF3 give 0x1F << 8 |
// 0xF3 = 0x1FF3, which is the 8179 of the descriptions. The three flag bits above it are masked
// away.
int32_t pidOf(const tBytes& aPacket) { return (aPacket[1] & 0x1F) << 8 | aPacket[2]; }
// The field holds four bits, so a counter of 18 reads back as 2; expected values have to be masked
// with 0x0F once they can pass 15.
int32_t counterOf(const tBytes& aPacket) { return aPacket[3] & 0x0F; }

// Copies the range without checking it: nOffset + nSize must lie within aModule. That is why tests
// assert the number or size of packets before they slice.
tBytes slice(const tBytes& aModule, size_t nOffset, size_t nSize) {
  return {aModule.begin() + static_cast<std::ptrdiff_t>(nOffset),
          aModule.begin() + static_cast<std::ptrdiff_t>(nOffset + nSize)};
}

// One MPEG-2 streamer on a manual clock, with its output captured.
struct cRig {
  // The buffer is exactly one packet long and serves every Send of the rig, so only one Send may
  // run at a time.
  explicit cRig(int32_t nPacketSize = 188, int32_t nInterval = 100)
      : pStreamer(std::make_unique<cMpeg>(nPacketSize, nInterval)),
        aBuffer(static_cast<size_t>(nPacketSize), 0) {
    pStreamer->set_Clock(pClock);
    pStreamer->m_delegateSendPacketToOutput = capture.Callback();
  }

  void Send(const tBytes& aModule) { pStreamer->platformSendModule(aModule, aBuffer); }
  // The run keeps its own copy of the module but reaches the streamer and the buffer through the
  // rig. The rig must therefore outlive the run, which holds when the run is declared after it in
  // a test.
  std::unique_ptr<cBackgroundRun> SendInBackground(const tBytes& aModule) {
    return std::make_unique<cBackgroundRun>(pClock, [this, aModule] { Send(aModule); });
  }

  // The order of these members matters. The clock comes first because the capture is built from
  // it, and the streamer comes after the capture so that it is destroyed before the object its
  // output callback belongs to.
  std::shared_ptr<cManualClock> pClock = std::make_shared<cManualClock>();
  cPacketCapture capture{pClock};
  std::unique_ptr<cMpeg> pStreamer;
  tBytes aBuffer;
};

TEST(cStreamerMpegTest, ConstructorsRefuseSizesBelowAPacketAndNegativeIntervals) {
  struct cCase {
    const char* sName;
    // A factory rather than a finished streamer, so that the constructor runs, and may throw,
    // inside the loop's own check.
    std::function<std::unique_ptr<cMpeg>()> make;
    int32_t nPacketSize;  // 0: refused
  };
  const cCase aCases[] = {
      {"default", [] { return std::make_unique<cMpeg>(); }, 188},
      {"204", [] { return std::make_unique<cMpeg>(204); }, 204},
      {"188 and 0 ms", [] { return std::make_unique<cMpeg>(188, 0); }, 188},
      {"187", [] { return std::make_unique<cMpeg>(187); }, 0},
      {"0", [] { return std::make_unique<cMpeg>(0, 100); }, 0},
      {"-188", [] { return std::make_unique<cMpeg>(-188); }, 0},
      {"negative interval", [] { return std::make_unique<cMpeg>(188, -1); }, 0},
  };
  for (const cCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    if (c.nPacketSize == 0) {
      EXPECT_THROW(c.make(), cArgumentError);
      continue;
    }
    const auto pStreamer = c.make();
    EXPECT_EQ(pStreamer->m_nTransportPacketSize.load(), c.nPacketSize);
    // The header size is still 0 after construction; it becomes 4 only when content is cued, as
    // the cue test below shows.
    EXPECT_EQ(pStreamer->m_nTransportHeaderSize.load(), 0);
  }
}

// The three writers differ in what they leave alone. The section writer sets the start and
// priority bits and fills eight bytes; the PES writer keeps those two bits, clears the error and
// scrambling bits and marks the packet as payload only; the PID-only writer changes just the PID
// and the counter, and even a wrong sync byte such as 0x12 stays.
TEST(cStreamerMpegTest, HeaderWritersSetTheTransportAndSectionBits) {
  enum class eWriter { ePidOnly, ePes, eTable };
  struct cCase {
    const char* sName;
    eWriter eWith;
    // Filled with bits the writer has to clear or keep. In "PES keeps priority", 0x3F with PID
    // 0x0507 becomes 0x25: priority 0x20 stays, the old PID bits go and 0x05 comes in. For the
    // section, 0x70 0xB4 ends in the length 0x0B4 = 180, the bytes of a 188-byte packet after the
    // first eight.
    tBytes aBefore;  // the first bytes of the packet
    int32_t nPid;
    int32_t nCounter;
    int32_t nTableId;
    tBytes aAfter;
  };
  const cCase aCases[] = {
      {"section", eWriter::eTable, {0x00, 0x80, 0x00, 0xC0, 1, 2, 3, 4}, 0x1FF3, 17, 0x83,
       {0x47, 0x7F, 0xF3, 0x11, 0x00, 0x83, 0x70, 0xB4}},
      {"section masks PID and table id", eWriter::eTable, {0, 0, 0, 0, 0, 0, 0, 0}, 0xFFFF, -1, 0x1FF,
       {0x47, 0x7F, 0xFF, 0x1F, 0x00, 0xFF, 0x70, 0xB4}},
      {"PES", eWriter::ePes, {0x00, 0xC0, 0x55, 0x3A, 1, 2, 3, 4}, 0x100, 16, 0,
       {0x47, 0x41, 0x00, 0x10, 1, 2, 3, 4}},
      {"PES keeps priority", eWriter::ePes, {0x47, 0x3F, 0x00, 0xFF, 1, 2, 3, 4}, 0x0507, 31, 0,
       {0x47, 0x25, 0x07, 0x1F, 1, 2, 3, 4}},
      {"PID only", eWriter::ePidOnly, {0x12, 0xE5, 0x99, 0xB7, 1, 2, 3, 4}, 0x0042, 5, 0,
       {0x12, 0xE0, 0x42, 0xB5, 1, 2, 3, 4}},
      {"PID only keeps flags", eWriter::ePidOnly, {0x47, 0x1F, 0x99, 0x0F, 1, 2, 3, 4}, 0x1ABC, 0x23,
       0, {0x47, 0x1A, 0xBC, 0x03, 1, 2, 3, 4}},
  };
  cStreamerMpeg streamer;
  for (const cCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    // The rest of the packet is a pattern and the expected packet is a copy of it, so comparing
    // whole packets also catches a write beyond the header.
    tBytes aPacket = makeModule(1);
    std::copy(c.aBefore.begin(), c.aBefore.end(), aPacket.begin());
    tBytes aExpected = aPacket;
    std::copy(c.aAfter.begin(), c.aAfter.end(), aExpected.begin());
    switch (c.eWith) {
      case eWriter::ePidOnly:
        streamer.addDataHeaderPES_PidOnly(aPacket, c.nPid, c.nCounter);
        break;
      case eWriter::ePes:
        streamer.addDataHeaderPES(aPacket, c.nPid, c.nCounter);
        break;
      case eWriter::eTable:
        streamer.addDataHeaderTable(aPacket, c.nPid, c.nCounter, c.nTableId);
        break;
    }
    EXPECT_EQ(aPacket, aExpected);
  }

  // Seven bytes are one short of what the section writer fills, and three are one short of the
  // four-byte transport header. The buffer is compared afterwards because a refused call must not
  // have written part of a header.
  tBytes aShort(7, 0);
  EXPECT_THROW(streamer.addDataHeaderTable(aShort, 1, 1, 1), cArgumentError);
  EXPECT_EQ(aShort, tBytes(7, 0));
  EXPECT_THROW(streamer.addDataHeaderPES(std::span(aShort).first(3), 1, 1), cArgumentError);
  EXPECT_THROW(streamer.addDataHeaderPES_PidOnly(std::span(aShort).first(3), 1, 1), cArgumentError);
}

TEST(cStreamerMpegTest, ConsecutiveModulesFormOneTransportStream) {
  cRig rig(188, 0);
  rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<PrivateSection PID="8179" tableId="131"/>)"));
  // The 17 packets of the first module carry the counter past its wrap: packet index 15 has
  // counter 16, sent as 0. The two modules after it show that a new module does not start the
  // count again.
  const tBytes aModules[] = {makeModule(17, 188, 1), makeModule(5, 188, 2), makeModule(12, 188, 3)};
  for (const tBytes& aModule : aModules) rig.Send(aModule);

  const auto aPackets = rig.capture.Bytes();
  ASSERT_EQ(aPackets.size(), 34U);
  // The 17th rewritten packet carries counter 17, the next one 18.
  EXPECT_EQ(slice(aPackets[16], 0, 8), (tBytes{0x47, 0x7F, 0xF3, 0x11, 0x00, 0x83, 0x70, 0xB4}));
  EXPECT_EQ(counterOf(aPackets[17]), 18 & 0x0F);
  // Counts on across the modules and is not reset for each, since the expected counter belongs to
  // the stream.
  size_t nPacket = 0;
  for (const tBytes& aModule : aModules) {
    for (size_t nOffset = 0; nOffset < aModule.size(); nOffset += 188, ++nPacket) {
      SCOPED_TRACE(nPacket);
      const tBytes& aPacket = aPackets[nPacket];
      ASSERT_EQ(aPacket.size(), 188U);
      EXPECT_EQ(aPacket[0], 0x47);
      EXPECT_EQ(pidOf(aPacket), 0x1FF3);
      EXPECT_EQ(counterOf(aPacket), static_cast<int32_t>((nPacket + 1) & 0x0F));
      // The section header takes the first eight bytes, so the module's own bytes are expected
      // from byte 8 on, 188 - 8 = 180 of them.
      EXPECT_EQ(slice(aPacket, 8, 180), slice(aModule, nOffset + 8, 180));
    }
  }
}

// A stream carried on by another streamer (a new play, a restart, another machine) goes on at the
// counter the last one left, wrapping as one stream does.
TEST(cStreamerMpegTest, ContinuityCounterGoesOnFromWhereItWasSet) {
  cRig first(188, 0);
  first.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<PrivateSection PID="8179" tableId="131"/>)"));
  first.Send(makeModule(5, 188, 1));
  // The value is the counter the next packet will get, not the last one sent: the five packets
  // carried 1 to 5.
  EXPECT_EQ(first.pStreamer->get_ContinuityCounter(), 6);

  cRig next(188, 0);
  next.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<PrivateSection PID="8179" tableId="131"/>)"));
  next.pStreamer->set_ContinuityCounter(first.pStreamer->get_ContinuityCounter());
  next.Send(makeModule(12, 188, 2));
  const auto aPackets = next.capture.Bytes();
  ASSERT_EQ(aPackets.size(), 12U);
  for (size_t i = 0; i < aPackets.size(); ++i) EXPECT_EQ(counterOf(aPackets[i]), static_cast<int32_t>((6 + i) & 0x0F)) << i;
  // The getter returns the running count without wrapping it: 6 + 12 = 18, although the packets
  // themselves carried it modulo 16.
  EXPECT_EQ(next.pStreamer->get_ContinuityCounter(), 18);
}

// Without a usable payload type a packet goes out byte for byte, and the counter stands still. A
// PMT whose first node is a comment counts as such a case, even though a valid element follows it.
TEST(cStreamerMpegTest, PacketsLeaveUnchangedWithoutAPayloadType) {
  struct cCase {
    const char* sName;
    std::shared_ptr<cMpegHeaderInfo> pInfo;
  };
  const cCase aCases[] = {
      {"no description", nullptr},
      {"never parsed", std::make_shared<cMpegHeaderInfo>()},
      {"PMT starts with a comment", headerInfo(R"(<!-- x --><PrivateSection PID="1" tableId="1"/>)")},
  };
  for (const cCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    cRig rig(188, 0);
    rig.pStreamer->set_MpegHeaderInfo(c.pInfo);
    const tBytes aModule = makeModule(3);
    rig.Send(aModule);
    const auto aPackets = rig.capture.Bytes();
    ASSERT_EQ(aPackets.size(), 3U);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(aPackets[i], slice(aModule, i * 188, 188));

    // The counter did not move for them.
    rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<ElementaryStream PID="17"/>)"));
    // One more packet with a real description makes the counter visible: it is the fourth packet
    // captured but carries 1, the first value of a fresh streamer.
    rig.Send(makeModule(1));
    ASSERT_EQ(rig.capture.Count(), 4U);
    EXPECT_EQ(counterOf(rig.capture.Bytes()[3]), 1);
  }
}

TEST(cStreamerMpegTest, UnknownTypeIsRefusedBeforeTheFirstPacket) {
  cRig rig(188, 0);
  rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<Teletext PID="17"/>)"));
  // Caught by hand instead of with EXPECT_THROW because the message has to be compared too; it
  // names the element that was refused.
  try {
    rig.Send(makeModule(2));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown private data type :Teletext");
  }
  EXPECT_EQ(rig.capture.Count(), 0U);

  // The same streamer goes on after the refusal, and its next packet has counter 1, so the refused
  // module used up no counter value.
  rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<PreparedStreamExceptPid PID="17"/>)"));
  rig.Send(makeModule(1));
  ASSERT_EQ(rig.capture.Count(), 1U);
  EXPECT_EQ(counterOf(rig.capture.Bytes()[0]), 1);
}

TEST(cStreamerMpegTest, OnlyWholePacketsOfTheConstructedSizeAreSent) {
  struct cCase {
    const char* sName;
    int32_t nPacketSize;
    size_t nModuleSize;
    size_t nPacketsSent;
    // A module that leaves bytes over is reported by one assertion for the whole module, and its
    // whole packets still go out. With 204-byte packets, 4 * 188 = 752 bytes make three packets
    // and leave 140 over. An empty module leaves nothing over and raises none.
    size_t nAssertions;
  };
  const cCase aCases[] = {
      {"188 whole", 188, 3 * 188, 3, 0},
      {"188 with a partial tail", 188, 2 * 188 + 50, 2, 1},
      {"204 whole", 204, 3 * 204, 3, 0},
      {"204 with a partial tail", 204, 3 * 204 + 100, 3, 1},
      {"204 with 188-byte multiple", 204, 4 * 188, 3, 1},
      {"shorter than a packet", 188, 100, 0, 1},
      {"empty", 188, 0, 0, 0},
  };
  for (const cCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    cAssertCounter asserts;
    cRig rig(c.nPacketSize, 0);
    rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<PrivateSection PID="256" tableId="2"/>)"));
    // A plain pattern with no sync bytes, because the packets are cut by size alone; the
    // comparison starts after the eight bytes that the section header replaces.
    const tBytes aModule = patternBytes(c.nModuleSize, 9);
    rig.Send(aModule);
    const auto aPackets = rig.capture.Bytes();
    ASSERT_EQ(aPackets.size(), c.nPacketsSent);
    const size_t nSize = static_cast<size_t>(c.nPacketSize);
    for (size_t i = 0; i < aPackets.size(); ++i) {
      ASSERT_EQ(aPackets[i].size(), nSize);
      EXPECT_EQ(slice(aPackets[i], 8, nSize - 8), slice(aModule, i * nSize + 8, nSize - 8));
      EXPECT_EQ(counterOf(aPackets[i]), static_cast<int32_t>(i + 1));
    }
    EXPECT_EQ(asserts.Count(), c.nAssertions);
  }
}

TEST(cStreamerMpegTest, ModulesWithoutBurstsToPaceNeverSleep) {
  struct cCase {
    const char* sName;
    int32_t nInterval;
    size_t nModuleSize;
    size_t nPackets;
  };
  const cCase aCases[] = {
      {"shorter than a packet", 100, 187, 0},
      {"interval 0", 0, 50 * 188, 50},
  };
  for (const cCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    cAssertCounter asserts;
    cRig rig(188, c.nInterval);
    const tUtcTime dtStart = rig.pClock->Now();
    auto pRun = rig.SendInBackground(patternBytes(c.nModuleSize, 4));
    // Nothing advances the clock here, so a call that slept even once could not finish. Finishing
    // is therefore the real check, and the unchanged clock confirms it.
    ASSERT_TRUE(pRun->WaitDone());
    pRun->Get();
    EXPECT_EQ(rig.capture.Count(), c.nPackets);
    EXPECT_EQ(rig.pClock->Now(), dtStart);
  }
}

// The burst sizes in the table agree with nPackets * nInterval / 2000, rounded down, plus one: 100
// packets at 100 ms give 5 + 1 = 6, and 19 packets give 0 + 1 = 1. The cases of 19, 20 and 39
// packets lie on both sides of a step in that rounding.
struct cPacingCase {
  const char* sName;
  size_t nPackets;
  int32_t nInterval;
  size_t nBurstSize;
  size_t nBursts;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const cPacingCase& c, std::ostream* pOut) { *pOut << c.sName; }

class cStreamerMpegPacingTest : public ::testing::TestWithParam<cPacingCase> {};

TEST_P(cStreamerMpegPacingTest, BurstsStartOnTheCallsSchedule) {
  const cPacingCase& c = GetParam();
  cRig rig(188, c.nInterval);
  const tUtcTime dtStart = rig.pClock->Now();
  const std::chrono::milliseconds interval(c.nInterval);
  auto pRun = rig.SendInBackground(makeModule(c.nPackets));

  for (size_t nBurst = 0; nBurst < c.nBursts; ++nBurst) {
    SCOPED_TRACE(nBurst);
    // Once the sender sleeps, its burst is complete in the capture and it cannot send more until
    // the clock moves, so the count below is exact and not a race.
    ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
    const auto aPackets = rig.capture.Packets();
    // The last burst may be short: 17 bursts of 6 would be 102 packets, so the minimum limits the
    // count to 100 and the last burst has 4.
    ASSERT_EQ(aPackets.size(), std::min(c.nPackets, (nBurst + 1) * c.nBurstSize));
    for (size_t i = nBurst * c.nBurstSize; i < aPackets.size(); ++i)
      EXPECT_EQ(aPackets[i].dtAt, dtStart + nBurst * interval);
    // The call sleeps after its last burst as well, so it is still running in every round, and the
    // whole call takes nBursts * interval.
    EXPECT_FALSE(pRun->IsDone());
    rig.pClock->Advance(interval);
  }
  ASSERT_TRUE(pRun->WaitDone());
  pRun->Get();
  EXPECT_EQ(rig.capture.Count(), c.nPackets);
  EXPECT_EQ(rig.pClock->Now() - dtStart, c.nBursts * interval);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, cStreamerMpegPacingTest,
    ::testing::Values(cPacingCase{"Default100Packets", 100, 100, 6, 17},
                      cPacingCase{"Packets19", 19, 100, 1, 19}, cPacingCase{"Packets20", 20, 100, 2, 10},
                      cPacingCase{"Packets39", 39, 100, 2, 20},
                      cPacingCase{"Interval250", 10, 250, 2, 5}),
    [](const auto& info) { return std::string(info.param.sName); });

TEST(cStreamerMpegTest, LateBurstSleepsLessAndTheCallKeepsItsSchedule) {
  cRig rig;  // 40 packets: bursts of 3
  const tUtcTime dtStart = rig.pClock->Now();
  // The host takes 150 ms over the first packet.
  rig.capture.m_onPacket = [&](size_t nIndex) {
    // Runs on the sending thread in the middle of the first burst. The clock is then at 150 ms
    // when the second burst, due at 100 ms, has its turn.
    if (nIndex == 0) rig.pClock->Advance(150ms);
  };
  auto pRun = rig.SendInBackground(makeModule(40));

  ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
  auto aPackets = rig.capture.Packets();
  ASSERT_EQ(aPackets.size(), 6U);  // the second burst went out at once
  EXPECT_EQ(aPackets[5].dtAt, dtStart + 150ms);
  // Only 50 ms remain to the third burst at 200 ms. Had the schedule moved with the delay, that
  // burst would be due at 250 ms and the sender would still be asleep.
  rig.pClock->Advance(50ms);
  for (int nBurst = 2; nBurst < 14; ++nBurst) {
    ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
    EXPECT_EQ(rig.capture.Packets().back().dtAt, dtStart + nBurst * 100ms);
    rig.pClock->Advance(100ms);
  }
  ASSERT_TRUE(pRun->WaitDone());
  EXPECT_EQ(rig.capture.Count(), 40U);
  // Forty packets in bursts of 3 make 14 bursts, and 14 * 100 ms is the time the call would have
  // taken without the delay.
  EXPECT_EQ(rig.pClock->Now() - dtStart, 1400ms);
}

TEST(cStreamerMpegTest, DescriptionChangesApplyToTheRestOfAModule) {
  cRig rig;  // 20 packets: bursts of 2
  const auto pFirst = headerInfo(R"(<PrivateSection PID="256" tableId="16"/>)");
  rig.pStreamer->set_MpegHeaderInfo(pFirst);
  const tBytes aModule = makeModule(20);
  auto pRun = rig.SendInBackground(aModule);

  // Each change is made while the sender sleeps between two bursts, so it falls exactly on a burst
  // boundary: bursts 0 to 3 go out under four different descriptions. The order counts, as the
  // first change acts on the object the streamer holds at that moment.
  const std::function<void()> aChanges[] = {
      // The streamer holds the host's object, not a copy of it.
      [&] { pFirst->set_MpegHeaderInfoString(document(R"(<PrivateSection PID="257" tableId="17"/>)")); },
      [&] { rig.pStreamer->set_MpegHeaderInfo(headerInfo(R"(<ElementaryStream PID="512"/>)")); },
      [&] { rig.pStreamer->set_MpegHeaderInfo(nullptr); },
  };
  for (const auto& change : aChanges) {
    ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
    change();
    rig.pClock->Advance(100ms);
  }
  for (int nBurst = 3; nBurst < 10; ++nBurst) {
    ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
    rig.pClock->Advance(100ms);
  }
  ASSERT_TRUE(pRun->WaitDone());

  const auto aPackets = rig.capture.Bytes();
  ASSERT_EQ(aPackets.size(), 20U);
  const struct {
    int32_t nPid;
    int32_t nTableId;  // -1: not a section
  } aExpected[] = {{256, 16}, {256, 16}, {257, 17}, {257, 17}, {512, -1}, {512, -1}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pidOf(aPackets[i]), aExpected[i].nPid);
    // The counter runs on through the change from a section to an elementary stream, because it
    // belongs to the stream and not to the description.
    EXPECT_EQ(counterOf(aPackets[i]), static_cast<int32_t>(i + 1));
    if (aExpected[i].nTableId >= 0) {
      EXPECT_EQ(aPackets[i][5], aExpected[i].nTableId);
    }
  }
  // An elementary stream packet gets only the four-byte transport header, so the module's bytes
  // are intact from byte 4 and not from byte 8 as in a section.
  EXPECT_EQ(slice(aPackets[4], 4, 184), slice(aModule, 4 * 188 + 4, 184));
  for (size_t i = 6; i < 20; ++i) EXPECT_EQ(aPackets[i], slice(aModule, i * 188, 188)) << i;
}

TEST(cStreamerMpegTest, ReparsingWhileSendingGivesEveryPacketOneWholeDescription) {
  cRig rig(188, 0);
  const auto pShared = std::make_shared<cMpegHeaderInfo>();
  // In all three descriptions the table id is the PID divided by 16: 256 and 16, 512 and 32, 768
  // and 48. A packet that took its PID from one description and its table id from another breaks
  // that ratio.
  const auto pOther = headerInfo(R"(<PrivateSection PID="768" tableId="48"/>)");
  const std::string asDocuments[] = {
      document(R"(<PrivateSection PID="256" tableId="16"/>)"),
      document(R"(<PrivateSection PID="512" tableId="32"/>)"),
  };
  pShared->set_MpegHeaderInfoString(asDocuments[0]);
  rig.pStreamer->set_MpegHeaderInfo(pShared);

  std::atomic<bool> bDone{false};
  std::atomic<int> nChanges{0};
  std::jthread host([&] {
    for (int i = 0; !bDone.load(); ++i) {
      pShared->set_MpegHeaderInfoString(asDocuments[i % 2]);
      // Every seventh round also swaps the object the streamer holds, in turn for the other and
      // the shared one, so the test covers replacing the description as well as reparsing it in
      // place.
      if (i % 7 == 0) rig.pStreamer->set_MpegHeaderInfo(i % 14 == 0 ? pOther : pShared);
      ++nChanges;
    }
  });
  // Every 100 packets the sender lets the host make a few changes, so the two overlap.
  rig.capture.m_onPacket = [&](size_t nIndex) {
    if (nIndex % 100 != 0) return;
    // Waits for three more changes from the count seen now. The deadline keeps the sender from
    // spinning for ever if the host thread makes no progress.
    const int nSeen = nChanges.load();
    const auto deadline = std::chrono::steady_clock::now() + knRealTimeout;
    while (nChanges.load() < nSeen + 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  constexpr size_t knPackets = 3000;
  rig.Send(makeModule(knPackets));
  // Has to come before the join, since the host thread loops until it sees this flag.
  bDone = true;
  host.join();

  const auto aPackets = rig.capture.Bytes();
  ASSERT_EQ(aPackets.size(), knPackets);
  std::set<int32_t> anPidsSeen;
  for (size_t i = 0; i < knPackets; ++i) {
    const int32_t nPid = pidOf(aPackets[i]);
    anPidsSeen.insert(nPid);
    ASSERT_TRUE(nPid == 256 || nPid == 512 || nPid == 768) << i;
    ASSERT_EQ(aPackets[i][5], nPid / 16) << i;
    ASSERT_EQ(counterOf(aPackets[i]), static_cast<int32_t>((i + 1) & 0x0F)) << i;
  }
  // All three PIDs must have turned up; otherwise the threads never really overlapped and the
  // checks above would prove little. The 30 waits of three changes each cover several rounds of
  // the swap.
  EXPECT_EQ(anPidsSeen.size(), 3U);
}

TEST(cStreamerMpegTest, CueCountsPacketsOfTheConstructedSize) {
  struct cCase {
    int32_t nPacketSize;
    int32_t nStaticPackets;
    int32_t nDynamicPackets;
  };
  for (const cCase c : {cCase{188, 4, 1}, cCase{204, 3, 0}}) {
    SCOPED_TRACE(c.nPacketSize);
    cTempDir dir;
    // The quantum is 940 bytes, 752 of them static, which leaves 188 dynamic. With 188-byte
    // packets that is 4 and 1; with 204-byte packets 752 / 204 rounds down to 3 and 188 / 204 to
    // 0.
    writeProduction(dir, 77, ".mpeg", staticConfig(940, 752), makeModule(4));
    cMpeg streamer(c.nPacketSize);
    streamer.SetContentDirectory(77, dir.Text());
    streamer.CueContent(77);
    const auto pRecord = streamer.Record(77);
    ASSERT_TRUE(pRecord);
    EXPECT_EQ(pRecord->get_StaticPacketsPerTimeQuantum(), c.nStaticPackets);
    EXPECT_EQ(pRecord->get_DynamicPacketsPerTimeQuantum(), c.nDynamicPackets);
    EXPECT_EQ(streamer.m_nTransportPacketSize.load(), c.nPacketSize);
    EXPECT_EQ(streamer.m_nTransportHeaderSize.load(), 4);
  }
}

// A module that the send thread starts a little late within its slot keeps its bursts on the
// slot's own schedule, so that a burst is never late by more than one wake-up; one that starts
// after its slot has passed paces from its start.
struct cLateStartCase {
  const char* sName;
  int64_t nLateMs;
  int64_t nFirstBurstDueMs;  // of module 1, on the clock since the play began
};

void PrintTo(const cLateStartCase& c, std::ostream* pOut) { *pOut << c.sName; }

class cStreamerMpegLateStartTest : public ::testing::TestWithParam<cLateStartCase> {};

TEST_P(cStreamerMpegLateStartTest, BurstsCountFromTheDueInstantWithinTheSlot) {
  const auto& c = GetParam();
  cTempDir dir;
  tBytes aData;
  for (uint8_t k = 0; k < 3; ++k) {
    const tBytes aModule = makeModule(10, 188, k);  // ten bursts of one packet, 100 ms apart
    aData.insert(aData.end(), aModule.begin(), aModule.end());
  }
  writeProduction(dir, 5, ".mpeg", staticConfig(10 * 188, 10 * 188), aData);
  cRig rig;
  const tUtcTime dtBase = rig.pClock->Now();
  // Moves the clock to nMs after the start and waits for the sender to sleep before each step, so
  // that no time passes while it is working. The last step is cut short to land exactly on the
  // target.
  const auto advanceTo = [&](int64_t nMs, std::chrono::milliseconds step) {
    while (rig.pClock->Now() < dtBase + std::chrono::milliseconds(nMs)) {
      ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
      rig.pClock->Advance(std::min<std::chrono::milliseconds>(
          step, std::chrono::duration_cast<std::chrono::milliseconds>(dtBase + std::chrono::milliseconds(nMs) -
                                                                      rig.pClock->Now())));
    }
  };
  rig.pStreamer->SetContentDirectory(5, dir.Text());
  rig.pStreamer->CueContent(5);
  rig.pStreamer->PlayContent(5, false);
  advanceTo(1000, 10ms);                 // module 0, then the sleep until 2000
  // The step of an hour is cut to the remaining distance, so the clock jumps past 2000 in one move
  // and the sleeper wakes nLateMs late.
  advanceTo(2000 + c.nLateMs, 1h);       // the send thread wakes late, in one step
  advanceTo(2000 + c.nLateMs + 1000, 10ms);
  ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));

  const auto aPackets = rig.capture.Packets();
  ASSERT_GE(aPackets.size(), 20u);
  // The first packet leaves when the thread wakes, whatever the schedule; only the bursts after it
  // show which instant they count from. At 30 ms late they follow at 2100, 2200 and so on; at 2030
  // ms late, beyond the slot's end at 4000, they follow at 4130, 4230 and so on.
  EXPECT_EQ(aPackets[10].dtAt - dtBase, std::chrono::milliseconds(2000 + c.nLateMs));
  for (size_t k = 1; k < 10; ++k)
    EXPECT_EQ(aPackets[10 + k].dtAt - dtBase, std::chrono::milliseconds(c.nFirstBurstDueMs + int64_t(k) * 100))
        << "burst " << k;
  rig.pStreamer->StopContent(5);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerMpegLateStartTest,
                         ::testing::Values(cLateStartCase{"LateWithinTheSlot", 30, 2000},
                                           cLateStartCase{"LateByTheSlotAndMore", 2030, 4030}),
                         [](const auto& info) { return std::string(info.param.sName); });

// The as-run record of a host follows the events: a module cut short by a stop between its bursts
// never was on air, but one whose last burst has left is, even when the stop comes in the pacing
// sleep after it.
struct cStopInModuleCase {
  // One burst leaves at 0 and one every 100 ms after it. A stop at 300 ms finds four bursts out,
  // which is 8 packets and no module event; at 900 ms the tenth burst has left, so all 20 packets
  // are out and the module counts.
  const char* sName;
  int64_t nStopAfterMs;  // of stream time into the module of 20 packets in bursts of 2
  size_t nPacketsOut;
  size_t nModuleEvents;
};

void PrintTo(const cStopInModuleCase& c, std::ostream* pOut) { *pOut << c.sName; }

class cStreamerMpegStopInModuleTest : public ::testing::TestWithParam<cStopInModuleCase> {};

TEST_P(cStreamerMpegStopInModuleTest, OnlyAWholeModuleIsReportedOnAir) {
  const auto& c = GetParam();
  cTempDir dir;
  writeProduction(dir, 5, ".mpeg", staticConfig(20 * 188, 20 * 188), makeModule(20));
  cRig rig;
  auto pObserver = std::make_shared<cRecordingObserver>();
  rig.pStreamer->set_Observer(pObserver);
  rig.pStreamer->SetContentDirectory(5, dir.Text());
  rig.pStreamer->CueContent(5);
  rig.pStreamer->PlayContent(5, false);
  for (int64_t nMs = 0; nMs < c.nStopAfterMs; nMs += 100) {
    ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
    rig.pClock->Advance(100ms);
  }
  // The last advance has only woken the sender; waiting for its next sleep makes sure that the
  // burst due at this instant is out before the stop.
  ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
  rig.pStreamer->StopContent(5);
  EXPECT_EQ(rig.capture.Count(), c.nPacketsOut);
  EXPECT_EQ(pObserver->Count(cRecordingObserver::eType::eModule), c.nModuleEvents);
  ASSERT_EQ(pObserver->Count(cRecordingObserver::eType::eEnded), 1U);
  // Both cases end as stopped, even the one whose module went out whole.
  EXPECT_EQ(pObserver->Of(cRecordingObserver::eType::eEnded)[0].nValue, ePlayEnd_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Cases, cStreamerMpegStopInModuleTest,
                         ::testing::Values(cStopInModuleCase{"BetweenBursts", 300, 8, 0},
                                           cStopInModuleCase{"AfterTheLastBurst", 900, 20, 1}),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(cStreamerMpegTest, StopEndsAModuleBetweenBursts) {
  cTempDir dir;
  const tBytes aModule = makeModule(20);  // bursts of 2
  writeProduction(dir, 5, ".mpeg", staticConfig(20 * 188, 20 * 188), aModule);
  cRig rig;
  auto pLogger = std::make_shared<cCapturingLogger>();
  rig.pStreamer->set_Logger(pLogger);
  rig.pStreamer->SetContentDirectory(5, dir.Text());
  rig.pStreamer->CueContent(5);
  rig.pStreamer->PlayContent(5, false);

  ASSERT_TRUE(rig.pClock->WaitForSleepers(1, knRealTimeout));
  ASSERT_EQ(rig.capture.Count(), 2U);
  rig.pStreamer->StopContent(5);
  EXPECT_FALSE(rig.pStreamer->get_IsPlaying());
  // Ten seconds would be enough for every remaining burst, so a send thread still alive after the
  // stop would show itself by more packets or by a sleeper on the clock.
  rig.pClock->Advance(10s);
  EXPECT_EQ(rig.capture.Count(), 2U);
  EXPECT_EQ(rig.pClock->get_Sleepers(), 0U);
  EXPECT_TRUE(pLogger->MessagesAt(1).empty());
}

}  // namespace
}  // namespace Brenlow::Streamer::Testing
