/*
 * Checks how cMemStream packs fields of 0 to 32 bits into a byte span and reads them back. Fields
 * go in least significant bit first and fill each byte from its low end, with no alignment between
 * them. The tests flush before they compare the buffer, and compare all of it, so a stray write
 * shows. Calls that do not fit, or that write to a read-only stream, must throw and leave both the
 * buffer and the cursor as they were.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cMemStream.h"

namespace Brenlow::Streamer {
namespace {

using tBytes = std::vector<uint8_t>;

struct tField {
  uint32_t nValue;
  int nBits;
};

struct tLayoutCase {
  const char* sName;
  size_t nStart;
  std::vector<tField> aFields;
  tBytes aExpected;  // the whole 6-byte buffer after writing into 0xEE bytes and flushing
};

class cMemStreamLayoutTest : public testing::TestWithParam<tLayoutCase> {};

TEST_P(cMemStreamLayoutTest, WritesReadsAndRoundTrips) {
  const tLayoutCase& c = GetParam();
  // The 0xEE filling shows up bytes and bits that the writer should have left alone.
  tBytes aBuffer(6, 0xEE);
  cMemStream writer{std::span<uint8_t>(aBuffer), c.nStart};
  for (const tField& f : c.aFields) {
    writer.WriteBits(f.nValue, f.nBits);
  }
  writer.Flush();
  EXPECT_EQ(aBuffer, c.aExpected);

  cMemStream reader{std::span<const uint8_t>(aBuffer), c.nStart};
  for (const tField& f : c.aFields) {
    // A 32-bit field needs its own mask because shifting a 32-bit value by 32 is undefined. For 12
    // bits the other branch gives 0xFFF.
    const uint32_t nMask = f.nBits == 32 ? 0xFFFFFFFFu : (1u << f.nBits) - 1;
    EXPECT_EQ(reader.ReadBits(f.nBits), f.nValue & nMask) << f.nBits << " bits";
  }
  EXPECT_EQ(reader.get_Position(), writer.get_Position());
  EXPECT_EQ(reader.get_Start(), c.nStart);
}

// In BitsFillBytesFromTheLowEnd, 0x5 takes bits 0 to 2 and 0x1F bits 3 to 7, giving 0xFD. The low
// eight bits of 0xABC make 0xBC, and its top four, 0xA, share the third byte with 0xD above them,
// giving 0xDA. In FieldAcrossFiveBytes, 1 + 32 set bits fill four bytes and the lowest bit of the
// fifth.
INSTANTIATE_TEST_SUITE_P(
    cMemStreamTest, cMemStreamLayoutTest,
    testing::Values(
        tLayoutCase{"WholeBytesLeastSignificantFirst",
                    0,
                    {{0xB4A7, 16}, {0x12345678, 32}},
                    {0xA7, 0xB4, 0x78, 0x56, 0x34, 0x12}},
        tLayoutCase{"FromStartOffset", 2, {{0xCAFEBABE, 32}}, {0xEE, 0xEE, 0xBE, 0xBA, 0xFE, 0xCA}},
        tLayoutCase{"BitsFillBytesFromTheLowEnd",
                    0,
                    {{0x5, 3}, {0x1F, 5}, {0xABC, 12}, {0xD, 4}},
                    {0xFD, 0xBC, 0xDA, 0xEE, 0xEE, 0xEE}},
        tLayoutCase{"ValueWiderThanFieldIsCut",
                    0,
                    {{0x1FF, 8}, {0x12345, 16}},
                    {0xFF, 0x45, 0x23, 0xEE, 0xEE, 0xEE}},
        // A partial last byte keeps the buffer's bits above the cursor.
        tLayoutCase{"FlushOfPartialByte", 1, {{0x5, 3}}, {0xEE, 0xED, 0xEE, 0xEE, 0xEE, 0xEE}},
        tLayoutCase{"FieldAcrossFiveBytes",
                    0,
                    {{0x1, 1}, {0xFFFFFFFF, 32}, {0x0, 7}},
                    {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xEE}},
        tLayoutCase{"EmptyFields",
                    0,
                    {{0xFF, 0}, {0x7, 3}, {0xFF, 0}},
                    {0xEF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const testing::TestParamInfo<tLayoutCase>& info) { return info.param.sName; });

TEST(cMemStreamTest, ReadsAndWritesMayFollowEachOtherMidByte) {
  tBytes aBuffer{0xF0, 0x0F};
  cMemStream stream{std::span<uint8_t>(aBuffer)};
  stream.WriteBits(0x3, 2);
  // The six bits left in the first byte are bits 2 to 7 of 0xF0, which is 0x3C.
  EXPECT_EQ(stream.ReadBits(6), 0x3Cu);  // the written bits are not read back
  stream.WriteBits(0xA, 4);
  stream.Flush();
  EXPECT_EQ(aBuffer, (tBytes{0xF3, 0x0A}));
  // The cursor stands at bit 12, and the position counts whole bytes only.
  EXPECT_EQ(stream.get_Position(), 1u);
}

struct tBoundsCase {
  const char* sName;
  size_t nSize;
  size_t nStart;
  std::function<void(cMemStream&)> action;
};

class cMemStreamBoundsTest : public testing::TestWithParam<tBoundsCase> {};

// Buffers are sized exactly, so a sanitizer build sees any access beyond them.
TEST_P(cMemStreamBoundsTest, RefusesWithoutChangingAnything) {
  const tBoundsCase& c = GetParam();
  tBytes aBuffer(c.nSize, 0x5A);
  cMemStream stream{std::span<uint8_t>(aBuffer), c.nStart};
  EXPECT_THROW(c.action(stream), cArgumentError);
  stream.Flush();
  EXPECT_EQ(aBuffer, tBytes(c.nSize, 0x5A));
  EXPECT_EQ(stream.get_Position(), c.nStart);
  // The position alone would miss a cursor that moved by a few bits. After a one-bit slip this
  // read would give 0x2D instead of 0x5A.
  if (c.nSize > c.nStart) {
    EXPECT_EQ(stream.Read8(), 0x5A) << "the cursor moved";
  }
}

// The first seven cases ask for more bits than remain, such as 17 from two bytes. The last two
// have room enough but use a bit count outside 0 to 32.
INSTANTIATE_TEST_SUITE_P(
    cMemStreamTest, cMemStreamBoundsTest,
    testing::Values(tBoundsCase{"Write32IntoThreeBytes", 3, 0, [](cMemStream& s) { s.Write32(1); }},
                    tBoundsCase{"Write16AtLastByte", 4, 3, [](cMemStream& s) { s.Write16(1); }},
                    tBoundsCase{"Read32FromThreeBytes", 3, 0, [](cMemStream& s) { s.Read32(); }},
                    tBoundsCase{"OneBitTooMany", 2, 0, [](cMemStream& s) { s.ReadBits(17); }},
                    tBoundsCase{"ReadAtEnd", 2, 2, [](cMemStream& s) { s.Read8(); }},
                    tBoundsCase{"EmptyBufferWrite", 0, 0, [](cMemStream& s) { s.WriteBits(0, 1); }},
                    tBoundsCase{"EmptyBufferRead", 0, 0, [](cMemStream& s) { s.Read8(); }},
                    tBoundsCase{"NegativeBitCount", 4, 0,
                                [](cMemStream& s) { s.WriteBits(0, -1); }},
                    tBoundsCase{"ThirtyThreeBits", 8, 0, [](cMemStream& s) { s.ReadBits(33); }}),
    [](const testing::TestParamInfo<tBoundsCase>& info) { return info.param.sName; });

TEST(cMemStreamTest, FillsBufferToTheLastBitAndThenRefuses) {
  tBytes aBuffer(5, 0);
  cMemStream stream{std::span<uint8_t>(aBuffer)};
  stream.Write32(0x04030201);
  stream.WriteBits(0x7F, 7);
  // After 32 + 7 bits one bit of the 40 is left. The refused two-bit write must not use it up, or
  // the one-bit write below would fail.
  EXPECT_THROW(stream.WriteBits(0, 2), cArgumentError);
  stream.WriteBits(1, 1);
  EXPECT_THROW(stream.WriteBits(0, 1), cArgumentError);
  stream.Flush();
  EXPECT_EQ(aBuffer, (tBytes{0x01, 0x02, 0x03, 0x04, 0xFF}));
  EXPECT_EQ(stream.get_Position(), 5u);
}

// A width of zero needs no room, so it passes even where there is no byte at all.
TEST(cMemStreamTest, EmptyFieldsFitAnEmptyBuffer) {
  tBytes aEmpty;
  cMemStream stream{std::span<uint8_t>(aEmpty)};
  EXPECT_NO_THROW(stream.WriteBits(0, 0));
  EXPECT_EQ(stream.ReadBits(0), 0u);
  stream.Flush();
}

TEST(cMemStreamTest, StartBeyondBufferIsRefused) {
  tBytes aBuffer(4);
  EXPECT_THROW(cMemStream(std::span<uint8_t>(aBuffer), 5), cArgumentError);
  EXPECT_THROW(cMemStream(std::span<const uint8_t>(aBuffer), 5), cArgumentError);
  // A start equal to the size is allowed and leaves the cursor at the end.
  EXPECT_NO_THROW(cMemStream(std::span<const uint8_t>(aBuffer), 4));
}

TEST(cMemStreamTest, ReadOnlyStreamRefusesWrites) {
  const tBytes aBuffer{1, 2, 3, 4};
  cMemStream stream{std::span<const uint8_t>(aBuffer)};
  EXPECT_THROW(stream.Write8(9), cInvalidOperationError);
  // Even a write of no bits is refused, so the refusal depends on the kind of stream and not on
  // the room needed.
  EXPECT_THROW(stream.WriteBits(0, 0), cInvalidOperationError);
  stream.Flush();
  EXPECT_EQ(stream.Read32(), 0x04030201u);
}

}  // namespace
}  // namespace Brenlow::Streamer
