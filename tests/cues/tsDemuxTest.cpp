/*
 * Feeds built transport streams to a demultiplexer and checks the programme, PCR and splice
 * section callbacks that come out. A stream writer makes the packets, Feed or FeedDatagram reads
 * them, and a recorder keeps copies of what the handler receives, so the checks work on plain
 * vectors and on the demultiplexer's counters. Order matters: a PAT and then a PMT must come
 * before a splice section, as they tell on which PID the sections lie.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/cues/cueStreamBuilder.h"
#include "tools/streamer/cues/cTsDemux.h"

using namespace Brenlow::Streamer::Tool;
using namespace Brenlow::Streamer::Tool::Cues;
using namespace Brenlow::Streamer::Tool::Cues::Testing;

namespace {

// What the demultiplexer handed on.
class cRecorder : public cTsDemux::IHandler {
public:
  void OnPcr(uint64_t nPcr, bool bDiscontinuity) override { aPcrs.emplace_back(nPcr, bDiscontinuity); }
  void OnSpliceSection(std::span<const uint8_t> aSection) override { aSections.emplace_back(aSection.begin(), aSection.end()); }
  void OnProgram(const cTsDemux::cProgram& program) override { aPrograms.push_back(program); }

  std::vector<std::pair<uint64_t, bool>> aPcrs;
  std::vector<tBytes> aSections;
  std::vector<cTsDemux::cProgram> aPrograms;
};

// A section long enough to span two packets: a time_signal with several segmentation
// descriptors and long UPIDs.
tBytes longSection(uint32_t nEventId) {
  std::vector<cSegmentationFields> a(4);
  for (size_t n = 0; n < a.size(); ++n) {
    a[n].nEventId = nEventId + static_cast<uint32_t>(n);
    a[n].nUpidType = 0x0F;
    // Four UPIDs of 40 bytes make 160 bytes before any header is counted, which takes the section
    // past one packet's 184 payload bytes. longSection(10) holds event ids 10 to 13.
    a[n].aUpid.assign(40, static_cast<uint8_t>('a' + n));
  }
  return timeSignalSection(90'000, a);
}

tBytes shortSection(uint32_t nEventId) {
  cInsertFields f;
  f.nEventId = nEventId;
  f.nPts = 1000;
  return insertSection(f);
}

class cTsDemuxTest : public testing::Test {
protected:
  cStreamWriter writer;
  cRecorder recorder;
  // Takes the recorder by reference, so recorder must stay declared above it: members are built in
  // order of declaration and destroyed in reverse.
  cTsDemux demux{recorder};

  void startProgramme() {
    writer.Pat();
    writer.Pmt();
  }
  void feedAll() { demux.Feed(writer.TakeBytes()); }
};

TEST_F(cTsDemuxTest, FindsTheProgrammeAndItsSections) {
  startProgramme();
  writer.Pcr(27'000'000);
  writer.Splice(shortSection(1));
  writer.Splice(longSection(10));
  feedAll();
  ASSERT_EQ(recorder.aPrograms.size(), 1U);
  EXPECT_EQ(recorder.aPrograms[0].nProgram, 1);
  EXPECT_EQ(recorder.aPrograms[0].nPcrPid, 0x101);
  EXPECT_EQ(recorder.aPrograms[0].nSplicePid, 0x1F4);
  ASSERT_EQ(recorder.aPcrs.size(), 1U);
  EXPECT_EQ(recorder.aPcrs[0].first, 27'000'000U);
  ASSERT_EQ(recorder.aSections.size(), 2U);
  EXPECT_EQ(recorder.aSections[0], shortSection(1));
  EXPECT_GT(recorder.aSections[1].size(), 184U);
  EXPECT_EQ(recorder.aSections[1], longSection(10));
  EXPECT_EQ(demux.get_Stats().nContinuityErrors, 0U);
}

// The splice PID is unknown when the first section passes, and that section is not kept for later.
TEST_F(cTsDemuxTest, SectionsBeforeTheirPmtAreNotTaken) {
  writer.Splice(shortSection(1));
  startProgramme();
  writer.Splice(shortSection(2));
  feedAll();
  ASSERT_EQ(recorder.aSections.size(), 1U);
  EXPECT_EQ(recorder.aSections[0], shortSection(2));
}

// One pointer_field leads to the first section, and each further one begins where the last ends.
// Reading must go on after a complete section.
TEST_F(cTsDemuxTest, SeveralSectionsInOnePacket) {
  startProgramme();
  const tBytes a[] = {shortSection(1), shortSection(2), shortSection(3)};
  writer.Sections(0x1F4, a);
  const size_t nBefore = writer.Packets();
  feedAll();
  EXPECT_EQ(nBefore, 3U);  // PAT, PMT and one packet for all three
  ASSERT_EQ(recorder.aSections.size(), 3U);
  EXPECT_EQ(recorder.aSections[2], shortSection(3));
}

// A packet that ends one section before its pointer_field and starts the next after it.
TEST_F(cTsDemuxTest, PointerFieldEndsTheSectionInProgress) {
  startProgramme();
  feedAll();
  const tBytes aFirst = longSection(1);
  const tBytes aSecond = shortSection(2);
  // 188 bytes less the 4-byte header and the pointer_field.
  const size_t nInFirstPacket = 183;
  auto packet = [](bool bStart, uint8_t nCounter) {
    tTsPacket a;
    a.fill(0xFF);
    a[0] = 0x47;
    // 0x40 is payload_unit_start_indicator, which says that a pointer_field follows the header.
    // The 0x01 and the next byte 0xF4 form PID 0x1F4, the splice PID.
    a[1] = static_cast<uint8_t>((bStart ? 0x40 : 0) | 0x01);
    a[2] = 0xF4;
    a[3] = static_cast<uint8_t>(0x10 | nCounter);
    return a;
  };
  tTsPacket a1 = packet(true, 0);
  a1[4] = 0;
  std::copy_n(aFirst.begin(), nInFirstPacket, a1.begin() + 5);
  tTsPacket a2 = packet(true, 1);
  const size_t nRest = aFirst.size() - nInFirstPacket;
  ASSERT_LT(nRest + aSecond.size() + 5, 188U);
  // Counts the bytes between the pointer_field and the new section. They are the tail of the
  // section in progress, which must be completed first.
  a2[4] = static_cast<uint8_t>(nRest);
  std::copy(aFirst.begin() + nInFirstPacket, aFirst.end(), a2.begin() + 5);
  std::copy(aSecond.begin(), aSecond.end(), a2.begin() + 5 + static_cast<std::ptrdiff_t>(nRest));
  demux.Feed(a1);
  demux.Feed(a2);
  ASSERT_EQ(recorder.aSections.size(), 2U);
  EXPECT_EQ(recorder.aSections[0], aFirst);
  EXPECT_EQ(recorder.aSections[1], aSecond);
}

// Packets are PAT, PMT, two for the long section and one for the short, so packet 3 is the long
// section's tail. The next counter is then one too high, which counts one error and discards the
// half section. The short section survives, as it begins in that same packet.
TEST_F(cTsDemuxTest, ContinuityGapDropsTheSectionInProgress) {
  startProgramme();
  writer.Splice(longSection(1));
  writer.Splice(shortSection(2));
  tBytes a = writer.TakeBytes();
  // The second packet of the long section is lost.
  a.erase(a.begin() + 3 * 188, a.begin() + 4 * 188);
  demux.Feed(a);
  ASSERT_EQ(recorder.aSections.size(), 1U);
  EXPECT_EQ(recorder.aSections[0], shortSection(2));
  EXPECT_EQ(demux.get_Stats().nContinuityErrors, 1U);
}

// Packet 2, the start of the long section, comes twice with the same continuity counter. Taking
// its payload twice would corrupt the section, and treating it as a gap would lose it.
TEST_F(cTsDemuxTest, RepeatedPacketIsIgnored) {
  startProgramme();
  writer.Splice(longSection(1));
  tBytes a = writer.TakeBytes();
  const tBytes aCopy(a.begin() + 2 * 188, a.begin() + 3 * 188);
  a.insert(a.begin() + 3 * 188, aCopy.begin(), aCopy.end());
  demux.Feed(a);
  ASSERT_EQ(recorder.aSections.size(), 1U);
  EXPECT_EQ(recorder.aSections[0], longSection(1));
  EXPECT_EQ(demux.get_Stats().nContinuityErrors, 0U);
}

TEST_F(cTsDemuxTest, TransportErrorAndScrambledPacketsAreNotRead) {
  startProgramme();
  writer.Splice(shortSection(1));
  writer.Splice(shortSection(2));
  writer.Pcr(300);
  tBytes a = writer.TakeBytes();
  a[2 * 188 + 1] |= 0x80;  // transport_error_indicator
  a[3 * 188 + 3] |= 0x80;  // transport_scrambling_control
  a[4 * 188 + 1] |= 0x80;
  demux.Feed(a);
  EXPECT_TRUE(recorder.aSections.empty());
  EXPECT_TRUE(recorder.aPcrs.empty());
  // Packets 2 and 4 carry the error bit, packet 3 the scrambling bit. A scrambled packet is
  // skipped but is not a transport error.
  EXPECT_EQ(demux.get_Stats().nTransportErrors, 2U);
}

TEST_F(cTsDemuxTest, PcrOfThePcrPidOnlyWithItsDiscontinuity) {
  startProgramme();
  writer.Pcr(123'456'789, true);
  // No new PMT is written, so the programme's PCR PID is still the one announced first, and the
  // PCR on 0x102 is passed over.
  writer.Layout().nPcrPid = 0x102;
  writer.Pcr(1);
  feedAll();
  ASSERT_EQ(recorder.aPcrs.size(), 1U);
  EXPECT_EQ(recorder.aPcrs[0], std::make_pair(uint64_t{123'456'789}, true));
}

TEST_F(cTsDemuxTest, PmtThatMovesTheSplicePidIsFollowed) {
  startProgramme();
  writer.Splice(shortSection(1));
  writer.Layout().nSplicePid = 0x300;
  writer.Layout().nPmtVersion = 1;
  writer.Pmt();
  writer.Section(0x1F4, shortSection(2));  // the old PID, no longer the programme's
  writer.Splice(shortSection(3));
  feedAll();
  ASSERT_EQ(recorder.aPrograms.size(), 2U);
  EXPECT_EQ(recorder.aPrograms[1].nSplicePid, 0x300);
  ASSERT_EQ(recorder.aSections.size(), 2U);
  EXPECT_EQ(recorder.aSections[1], shortSection(3));
}

TEST_F(cTsDemuxTest, RepeatedPmtIsNotAChange) {
  for (int n = 0; n < 5; ++n) startProgramme();
  feedAll();
  EXPECT_EQ(recorder.aPrograms.size(), 1U);
}

TEST(cTsDemuxProgramTest, TheProgrammeAskedForAmongSeveral) {
  cRecorder recorder;
  cTsDemux demux(recorder, 7);
  cStreamWriter writer;
  // Programme 0 in a PAT names the network PID, not a programme. PID 0x100 belongs to programme 7,
  // the one the constructor asks for.
  const std::pair<uint16_t, uint16_t> aPrograms[] = {{0, 0x10}, {3, 0x200}, {7, 0x100}, {9, 0x300}};
  writer.PatWith(aPrograms);
  writer.Layout().nProgram = 3;  // a PMT of another programme on the chosen PID is not ours
  writer.Layout().nSplicePid = 0x400;
  writer.Pmt();
  writer.Layout().nProgram = 7;
  writer.Layout().nSplicePid = 0x1F4;
  writer.Pmt();
  demux.Feed(writer.TakeBytes());
  ASSERT_EQ(recorder.aPrograms.size(), 1U);
  EXPECT_EQ(recorder.aPrograms[0].nProgram, 7);
  EXPECT_EQ(recorder.aPrograms[0].nSplicePid, 0x1F4);
}

// The same stream in chunks of every kind of size, with garbage between packets now and then:
// the same sections come out, and the losses of the grid are counted.
class cTsDemuxChunkTest : public testing::TestWithParam<size_t> {};

TEST_P(cTsDemuxChunkTest, RegainsTheGrid) {
  cStreamWriter writer;
  writer.Pat();
  writer.Pmt();
  tBytes aStream = writer.TakeBytes();
  std::vector<tBytes> aExpected;
  size_t nGarbage = 0;
  // Ids 0, 3, 6 and 9 are long sections. Junk follows ids 1, 5 and 9, so three sync losses are
  // expected.
  for (uint32_t n = 0; n < 12; ++n) {
    writer.Splice(n % 3 == 0 ? longSection(n) : shortSection(n));
    aExpected.push_back(n % 3 == 0 ? longSection(n) : shortSection(n));
    const tBytes a = writer.TakeBytes();
    aStream.insert(aStream.end(), a.begin(), a.end());
    if (n % 4 == 1) {
      // Bytes that hold a false sync byte.
      const tBytes aJunk{0x00, 0x47, 0x12, 0x47, 0x99, 0x01, 0x47};
      aStream.insert(aStream.end(), aJunk.begin(), aJunk.end());
      ++nGarbage;
    }
  }
  // The stream goes on: a start after the last loss is confirmed by the packets after it.
  for (int n = 0; n < 2; ++n) aStream.insert(aStream.end(), nullPacket().begin(), nullPacket().end());
  cRecorder recorder;
  cTsDemux demux(recorder);
  const size_t nChunk = GetParam();
  for (size_t n = 0; n < aStream.size(); n += nChunk)
    demux.Feed(std::span(aStream).subspan(n, std::min(nChunk, aStream.size() - n)));
  EXPECT_EQ(recorder.aSections.size(), aExpected.size());
  EXPECT_TRUE(recorder.aSections == aExpected);
  EXPECT_EQ(demux.get_Stats().nSyncLosses, nGarbage);
}

// 1 cuts after every byte, 7 and 100 cut packets at shifting places, 188 and 1316 (seven packets)
// match the grid until the first junk, and 100'000 exceeds the whole stream, which then arrives in
// one call.
INSTANTIATE_TEST_SUITE_P(Chunks, cTsDemuxChunkTest, testing::Values(1, 7, 100, 188, 1316, 100'000));

TEST(cTsDemuxDatagramTest, DatagramsOfWholePacketsAndATruncatedOne) {
  cStreamWriter writer;
  writer.Pat();
  writer.Pmt();
  writer.Splice(shortSection(1));
  writer.Splice(shortSection(2));
  writer.Splice(shortSection(3));
  const tBytes a = writer.TakeBytes();
  cRecorder recorder;
  cTsDemux demux(recorder);
  demux.FeedDatagram(std::span(a).first(3 * 188));
  // A datagram cut short: its partial packet does not run on into the next datagram.
  demux.FeedDatagram(std::span(a).subspan(3 * 188, 100));
  // Were the 100 bytes kept, the first 88 bytes of this packet would be taken as the end of the
  // cut one, and the short section 3 would be lost from its place.
  demux.FeedDatagram(std::span(a).subspan(4 * 188));
  ASSERT_EQ(recorder.aSections.size(), 2U);
  EXPECT_EQ(recorder.aSections[0], shortSection(1));
  EXPECT_EQ(recorder.aSections[1], shortSection(3));
}

}  // namespace
