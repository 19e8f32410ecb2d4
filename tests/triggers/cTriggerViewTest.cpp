/*
 * Pins down the trigger record's byte layout from several sides: a view reads fixed bytes, a
 * writer must reproduce those bytes, and the codec and module view work on one shared buffer. The
 * parameterized part plants a marker in a zeroed module and checks the offset findTriggerInModule
 * returns, or that it finds nothing.
 */
#include "Streamer/triggers/cTriggerView.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Streamer/triggers/cTriggerAndModule.h"
#include "Streamer/triggers/cTriggerIO.h"

namespace Brenlow::Streamer {
namespace {

// A start-production trigger for UID 2^32 + 42, followed by one more byte.
constexpr std::array<uint8_t, 17> kRecord{0xA7, 0xB4, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x2A,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55};

TEST(cTriggerViewTest, ReadsEachFieldAtItsOffset) {
  const cTriggerView trigger{std::span<const uint8_t>(kRecord)};
  EXPECT_TRUE(trigger.HasMarker());
  EXPECT_EQ(trigger.get_Marker(), 0xB4A7);
  EXPECT_EQ(trigger.get_Length(), 0x10);
  EXPECT_EQ(trigger.get_Command(), 1);
  EXPECT_EQ(trigger.get_UidHigh(), 1u);
  EXPECT_EQ(trigger.get_UidLow(), 42u);
  EXPECT_EQ(trigger.get_Uid(), (uint64_t{1} << 32) + 42);
  EXPECT_EQ(trigger.get_Reserved(), 0u);
  // 0xFF ^ A7 ^ B4 ^ 10 ^ 01 ^ 01 ^ 2A; the byte after the record does not enter it.
  EXPECT_EQ(trigger.ComputeChecksum(), 0xFF ^ 0xA7 ^ 0xB4 ^ 0x10 ^ 0x01 ^ 0x01 ^ 0x2A);
}

TEST(cTriggerViewTest, WriteProducesTheRecordAndLeavesTheFollowingByte) {
  std::array<uint8_t, 17> aBytes{};
  // The fill is nonzero so that the record's zero bytes must really be written, and so that a
  // write running past byte 15 shows.
  aBytes.fill(0xEE);
  cWritableTriggerView(std::span<uint8_t>(aBytes)).Write(0x01, (uint64_t{1} << 32) + 42);
  EXPECT_TRUE(std::equal(aBytes.begin(), aBytes.begin() + 16, kRecord.begin()));
  EXPECT_EQ(aBytes[16], 0xEE);
}

// The codec, the module view and the layout agree on every field.
TEST(cTriggerViewTest, AgreesWithTheCodecAndTheModuleView) {
  std::vector<uint8_t> aModule(376, 0);
  cTriggerIO codec(std::span<uint8_t>(aModule).subspan(4, 16));
  codec.writeTrigger(eTriggerType_RESUME_PRODUCTION, -2);
  // Views the same memory the codec wrote, from the byte after the 4-byte header, so it also sees
  // the later change made through the module view.
  const cTriggerView trigger{std::span<const uint8_t>(aModule).subspan(4)};
  EXPECT_EQ(trigger.get_Command(), eTriggerType_RESUME_PRODUCTION);
  // As unsigned, -2 is 2^64 - 2, which puts set bits in both 32-bit halves of the UID.
  EXPECT_EQ(trigger.get_Uid(), static_cast<uint64_t>(int64_t{-2}));
  EXPECT_EQ(findTriggerInModule(aModule, 188, 4, cTriggerView::smk_nFollowingByteOffset), 4u);

  cTriggerAndModule module(aModule, 188, 4);
  module.set_TriggerType(eTriggerType_PAUSE_PRODUCTION);
  EXPECT_EQ(trigger.get_Command(), eTriggerType_PAUSE_PRODUCTION);
  // The command byte enters the checksum, so changing the type must also have renewed the stored
  // checksum.
  EXPECT_EQ(aModule[static_cast<size_t>(triggerChecksumOffset(188))], trigger.ComputeChecksum());
}

// nLastOffset is the furthest byte, counted from the marker, that must still lie inside the
// module; expected is counted from the module's start.
struct cFindCase {
  const char* sName;
  size_t nMarkerAt;
  size_t nModuleSize;
  int32_t nPacketSize;
  int32_t nHeaderSize;
  size_t nLastOffset;
  std::optional<size_t> expected;
};

class cFindTriggerTest : public ::testing::TestWithParam<cFindCase> {};

TEST_P(cFindTriggerTest, FindsTheFirstMarkerInTheFirstPacketPayload) {
  const cFindCase& c = GetParam();
  std::vector<uint8_t> aModule(c.nModuleSize, 0);
  // Skips planting when the two marker bytes do not fit, as in the empty module.
  if (c.nMarkerAt + 1 < aModule.size()) {
    aModule[c.nMarkerAt] = 0xA7;
    aModule[c.nMarkerAt + 1] = 0xB4;
  }
  EXPECT_EQ(findTriggerInModule(aModule, c.nPacketSize, c.nHeaderSize, c.nLastOffset), c.expected);
}

// Marker 187 is found although its second byte falls in the next packet. At 20 in a 30-byte
// module, offset 16 would need byte 36 and fails, while offset 3 needs byte 23 and fits.
INSTANTIATE_TEST_SUITE_P(
    Geometries, cFindTriggerTest,
    ::testing::Values(cFindCase{"AtFirstPayloadByte", 4, 376, 188, 4, 16, 4},
                      cFindCase{"InsideTheHeader", 3, 376, 188, 4, 16, std::nullopt},
                      cFindCase{"AtLastByteOfFirstPacket", 187, 376, 188, 4, 16, 187},
                      cFindCase{"InTheSecondPacket", 188, 376, 188, 4, 16, std::nullopt},
                      cFindCase{"RecordLeavesTheModule", 20, 30, 30, 0, 16, std::nullopt},
                      cFindCase{"CommandStillInside", 20, 30, 30, 0, 3, 20},
                      cFindCase{"NoRoomAfterHeader", 5, 33, 5, 5, 3, std::nullopt},
                      cFindCase{"EmptyModule", 0, 0, 188, 4, 3, std::nullopt}),
    [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer
