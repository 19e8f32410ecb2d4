/*
 * Checks how cTriggerIO writes and reads a trigger record at the start of an array, and that
 * cTriggerAndModule finds such a record inside a module. The 16 bytes hold the marker A7 B4, 0x10,
 * the command, the high and then the low UID word, each least significant byte first, and four
 * zeros. Writing needs all 16 bytes, reading only the first 12. The two properties follow the last
 * call: a write sets them even if it is then refused, while a refused read leaves them alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerAndModule.h"
#include "Streamer/triggers/cTriggerIO.h"

namespace Brenlow::Streamer {
namespace {

using tBytes = std::vector<uint8_t>;

// nTriggerCmd is the value the writer reports, not cut to a byte; nProductionId is the low 32 bits
// of nUid taken as signed.
struct tWriteCase {
  const char* sName;
  eTriggerType eTrigger;
  int64_t nUid;
  tBytes aRecord;
  int32_t nTriggerCmd;
  int32_t nProductionId;
};

class cTriggerIOWriteTest : public testing::TestWithParam<tWriteCase> {};

TEST_P(cTriggerIOWriteTest, WritesRecordAndReadsItBack) {
  const tWriteCase& c = GetParam();
  tBytes aArray(20, 0xEE);
  cTriggerIO writer(aArray);
  writer.writeTrigger(c.eTrigger, c.nUid);
  tBytes aExpected = c.aRecord;
  aExpected.resize(20, 0xEE);  // bytes from 16 on stay as they were
  EXPECT_EQ(aArray, aExpected);
  EXPECT_EQ(writer.get_TriggerCmd(), c.nTriggerCmd);
  EXPECT_EQ(writer.get_ProductionId(), c.nProductionId);

  cTriggerIO reader(aArray);
  reader.readTrigger();
  // The reader has only the stored byte to go by, so 0x185 comes back as 0x85, which is -123 when
  // signed.
  EXPECT_EQ(reader.get_TriggerCmd(), static_cast<int8_t>(c.nTriggerCmd));
  EXPECT_EQ(reader.get_ProductionId(), c.nProductionId);
}

// A UID of 2^32 + 2 is stored as high word 1 and low word 2, and only the 2 becomes the production
// id. In UidBit31Set the low word is 0x80000000, which turns into the smallest 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    cTriggerIOTest, cTriggerIOWriteTest,
    testing::Values(tWriteCase{"Pause42",
                               eTriggerType_PAUSE_PRODUCTION,
                               42,
                               {0xA7, 0xB4, 0x10, 0x03, 0, 0, 0, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0},
                               3,
                               42},
                    tWriteCase{"UidAbove32Bits",
                               eTriggerType_START_PRODUCTION,
                               (int64_t{1} << 32) + 2,
                               {0xA7, 0xB4, 0x10, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
                               1,
                               2},
                    tWriteCase{"UidMinusOne",
                               eTriggerType_TICK,
                               -1,
                               {0xA7, 0xB4, 0x10, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0, 0, 0, 0},
                               6,
                               -1},
                    tWriteCase{
                        "UidBit31Set",
                        eTriggerType_PRODUCTION_AVAILABLE,
                        0x0102030480000000,
                        {0xA7, 0xB4, 0x10, 0x07, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0x80, 0, 0, 0, 0},
                        7,
                        std::numeric_limits<int32_t>::min()},
                    // Only the command's low 8 bits reach the record; read back they are signed.
                    tWriteCase{"ValueOutsideTheMembers",
                               static_cast<eTriggerType>(0x185),
                               0,
                               {0xA7, 0xB4, 0x10, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               0x185,
                               0}),
    [](const testing::TestParamInfo<tWriteCase>& info) { return info.param.sName; });

TEST(cTriggerIOTest, ValueOutsideTheMembersReadsAsSignedByte) {
  tBytes aArray(16);
  cTriggerIO trigger(aArray);
  trigger.writeTrigger(static_cast<eTriggerType>(0x185), 0);
  // Reading through the same object replaces the 0x185 kept by the write with the value from the
  // array.
  trigger.readTrigger();
  EXPECT_EQ(trigger.get_TriggerCmd(), -123);
}

struct tReadCase {
  const char* sName;
  tBytes aRecord;
  int32_t nTriggerCmd;
  int32_t nProductionId;
};

class cTriggerIOReadTest : public testing::TestWithParam<tReadCase> {};

// Twelve bytes are enough: the zero word at 12 is never read.
TEST_P(cTriggerIOReadTest, ParsesCommandAndLowUidWordOnly) {
  tBytes aRecord = GetParam().aRecord;
  const tBytes aBefore = aRecord;
  cTriggerIO trigger(aRecord);
  trigger.readTrigger();
  EXPECT_EQ(trigger.get_TriggerCmd(), GetParam().nTriggerCmd);
  EXPECT_EQ(trigger.get_ProductionId(), GetParam().nProductionId);
  EXPECT_EQ(aRecord, aBefore);
}

// NoMarkerNoLength shows that reading checks neither the marker nor the length byte, and that the
// high UID word is ignored: four 0xFF bytes there do not affect the id 0x12345678.
INSTANTIATE_TEST_SUITE_P(
    cTriggerIOTest, cTriggerIOReadTest,
    testing::Values(
        tReadCase{"SignedCommand", {0xA7, 0xB4, 0x10, 0x85, 0, 0, 0, 0, 0x2A, 0, 0, 0}, -123, 42},
        tReadCase{"NoMarkerNoLength",
                  {0, 0, 0, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12},
                  4,
                  0x12345678},
        tReadCase{
            "NegativeId", {0xA7, 0xB4, 0x10, 0x80, 9, 9, 9, 9, 0xFE, 0xFF, 0xFF, 0xFF}, -128, -2},
        tReadCase{"LongerArray",
                  {0xA7, 0xB4, 0x10, 0x7F, 0, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
                  127,
                  1}),
    [](const testing::TestParamInfo<tReadCase>& info) { return info.param.sName; });

TEST(cTriggerIOTest, PropertiesDescribeTheLastCallForEveryMember) {
  tBytes aArray(16);
  cTriggerIO trigger(aArray);
  EXPECT_EQ(trigger.get_TriggerCmd(), 0);
  EXPECT_EQ(trigger.get_ProductionId(), 0);
  for (int32_t nType = eTriggerType_NONE; nType <= eTriggerType_PRODUCTION_AVAILABLE; ++nType) {
    // The UID changes with the type, so a property left over from the round before would show.
    trigger.writeTrigger(static_cast<eTriggerType>(nType), 1000 + nType);
    trigger.readTrigger();
    EXPECT_EQ(trigger.get_TriggerCmd(), nType);
    EXPECT_EQ(trigger.get_ProductionId(), 1000 + nType);
  }
}

// An object made without an array can still be called. The refused read leaves both properties at
// 0, while the refused write has already set them to 3 and 42 when it throws.
TEST(cTriggerIOTest, MissingArrayIsRefusedAfterSettingPropertiesOnWrite) {
  cTriggerIO trigger;
  EXPECT_THROW(trigger.readTrigger(), cArgumentError);
  EXPECT_EQ(trigger.get_TriggerCmd(), 0);
  EXPECT_EQ(trigger.get_ProductionId(), 0);
  EXPECT_THROW(trigger.writeTrigger(eTriggerType_PAUSE_PRODUCTION, 42), cArgumentError);
  EXPECT_EQ(trigger.get_TriggerCmd(), 3);
  EXPECT_EQ(trigger.get_ProductionId(), 42);
}

// Arrays are sized exactly, so a sanitizer build sees any access beyond them.
TEST(cTriggerIOTest, ShortArraysAreRefusedUntouched) {
  // 11 and 12 lie on either side of the limit for reading, and 15 is one short of what writing
  // needs. So at 12 and 15 bytes the write is refused but the read works.
  for (size_t nSize : {0u, 11u, 12u, 15u}) {
    SCOPED_TRACE(nSize);
    tBytes aArray(nSize, 0x5A);
    cTriggerIO trigger(aArray);
    EXPECT_THROW(trigger.writeTrigger(eTriggerType_RESUME_PRODUCTION, -7), cArgumentError);
    EXPECT_EQ(aArray, tBytes(nSize, 0x5A));
    EXPECT_EQ(trigger.get_TriggerCmd(), 4);
    EXPECT_EQ(trigger.get_ProductionId(), -7);
    if (nSize < 12) {
      EXPECT_THROW(trigger.readTrigger(), cArgumentError);
      EXPECT_EQ(trigger.get_TriggerCmd(), 4) << "a refused read changed the properties";
    } else {
      // The read takes both values from the 0x5A filling and so replaces the 4 and -7 left by the
      // refused write.
      trigger.readTrigger();
      EXPECT_EQ(trigger.get_TriggerCmd(), 0x5A);
      EXPECT_EQ(trigger.get_ProductionId(), 0x5A5A5A5A);
    }
  }
}

// The version is four bytes long and does not depend on an array, so an object without one will
// do.
TEST(cTriggerIOTest, GeneratesVersionRecordLeastSignificantFirst) {
  const cTriggerIO trigger;
  EXPECT_EQ(trigger.generateTrigFileVersion(1), (tBytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(trigger.generateTrigFileVersion(-1), (tBytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(trigger.generateTrigFileVersion(0x12345678), (tBytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(trigger.generateTrigFileVersion(std::numeric_limits<int32_t>::min()),
            (tBytes{0x00, 0x00, 0x00, 0x80}));
}

struct tGeometry {
  const char* sName;
  size_t nModuleSize;
  int32_t nPacketSize;
  int32_t nHeaderSize;
};

class cTriggerIOInModuleTest : public testing::TestWithParam<tGeometry> {};

TEST_P(cTriggerIOInModuleTest, RecordInPayloadReadsAsItsTypeForMembers1To6) {
  const tGeometry& g = GetParam();
  std::vector<std::string> asAsserts;
  tDebugAssertHandler previous =
      setDebugAssertHandler([&asAsserts](std::string_view s) { asAsserts.emplace_back(s); });
  for (int32_t nType = eTriggerType_NONE; nType <= eTriggerType_PRODUCTION_AVAILABLE; ++nType) {
    SCOPED_TRACE(nType);
    tBytes aModule(g.nModuleSize, 0x11);
    // The span begins after the header, which puts the record at the first payload byte, the
    // earliest place where the search accepts a marker.
    cTriggerIO(std::span<uint8_t>(aModule).subspan(static_cast<size_t>(g.nHeaderSize)))
        .writeTrigger(static_cast<eTriggerType>(nType), 42);
    // NONE and PRODUCTION_AVAILABLE are written as they are but read back as TICK. The empty
    // assertion list at the end shows that the trigger itself was found in those rounds too.
    const bool bMember = nType >= eTriggerType_START_PRODUCTION && nType <= eTriggerType_TICK;
    EXPECT_EQ(cTriggerAndModule(aModule, g.nPacketSize, g.nHeaderSize).get_TriggerType(),
              bMember ? static_cast<eTriggerType>(nType) : eTriggerType_TICK);
  }
  setDebugAssertHandler(std::move(previous));
  EXPECT_TRUE(asAsserts.empty());
}

// The smallest payload is that of Vbi, 33 - 5 = 28 bytes, which still holds the whole 16-byte
// record.
INSTANTIATE_TEST_SUITE_P(cTriggerIOTest, cTriggerIOInModuleTest,
                         testing::Values(tGeometry{"OpenTv", 64, 64, 0},
                                         tGeometry{"Mpeg", 376, 188, 4},
                                         tGeometry{"Vbi", 33, 33, 5}),
                         [](const testing::TestParamInfo<tGeometry>& info) {
                           return info.param.sName;
                         });

}  // namespace
}  // namespace Brenlow::Streamer
