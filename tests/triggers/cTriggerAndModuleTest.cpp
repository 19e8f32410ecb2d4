/*
 * Checks how cTriggerAndModule finds a trigger in a module, reads its type and assigns a new one.
 * The marker must start in the payload of the first packet, and the command lies three bytes after
 * it. An assignment changes the command, the byte 16 after the marker and the last byte of the
 * packet, which takes the checksum. The tests build modules with makeModule and putTrigger, work
 * out the expected bytes independently and compare the whole array. The fixture records debug
 * assertions, which tell a missing trigger from a real TICK.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Streamer/platform/debugAssert.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerAndModule.h"

namespace Brenlow::Streamer {
namespace {

using tBytes = std::vector<uint8_t>;

constexpr const char* ksNoTrigger = "No trigger found in this module.";

// Background bytes below 0x60, so no marker appears by accident and a zeroed byte shows.
tBytes makeModule(size_t nSize) {
  // The values run from 1 to 0x5F and start again at index 95.
  tBytes aModule(nSize);
  for (size_t i = 0; i < nSize; ++i) {
    aModule[i] = static_cast<uint8_t>(1 + i % 0x5F);
  }
  return aModule;
}

// A trigger record at nAt, clipped to the module: marker, length, command, UID 0x11223344'0000002A.
void putTrigger(tBytes& aModule, size_t nAt, uint8_t nCommand) {
  // The high UID word comes first, and each word is stored least significant byte first: 44 33 22
  // 11 is 0x11223344.
  const uint8_t aTrigger[16] = {0xA7, 0xB4, 0x10, nCommand, 0x44, 0x33, 0x22, 0x11,
                                0x2A, 0x00, 0x00, 0x00,     0x00, 0x00, 0x00, 0x00};
  // Clipping allows cases in which only part of a record fits, such as a marker at 63 in a module
  // of 64 bytes.
  for (size_t i = 0; i < 16 && nAt + i < aModule.size(); ++i) {
    aModule[nAt + i] = aTrigger[i];
  }
}

// The module after an assignment of nType to the trigger at p: command, zero byte, checksum.
tBytes assigned(tBytes aModule, size_t p, int32_t nPacketSize, uint8_t nType) {
  // The command goes in first because the checksum covers it.
  aModule[p + 3] = nType;
  // The checksum is 0xFF XORed with the 16 bytes of the record, taken before the zero byte and the
  // checksum itself are stored.
  uint8_t nChecksum = 0xFF;
  for (size_t i = p; i < p + 16; ++i) {
    nChecksum ^= aModule[i];
  }
  // The zero goes in before the checksum, so the checksum wins where both fall on one byte. With
  // the marker at 171 and packets of 188, both 171 + 16 and 188 - 1 are 187.
  aModule[p + 16] = 0;
  aModule[static_cast<size_t>(nPacketSize - 1)] = nChecksum;
  return aModule;
}

// Collects debug assertions for the length of a test.
class cTriggerAndModuleFixture : public testing::Test {
protected:
  void SetUp() override {
    // The handler captures this fixture, so TearDown has to put the previous one back before the
    // fixture is destroyed.
    m_previous = setDebugAssertHandler([this](std::string_view s) { m_asAsserts.emplace_back(s); });
  }
  void TearDown() override { setDebugAssertHandler(std::move(m_previous)); }

  std::vector<std::string> m_asAsserts;

private:
  tDebugAssertHandler m_previous;
};

using cTriggerAndModuleTest = cTriggerAndModuleFixture;

TEST_F(cTriggerAndModuleTest, WorkedExampleChangesExactlyThreeBytes) {
  tBytes aModule = makeModule(376);
  const tBytes aTrigger{0xA7, 0xB4, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00,
                        0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(aTrigger.begin(), aTrigger.end(), aModule.begin() + 4);
  tBytes aExpected = aModule;
  // With the marker at 4, the command is at 4 + 3 = 7, the zeroed byte at 4 + 16 = 20 and the
  // checksum at 188 - 1 = 187. The checksum is 0xFF ^ A7 ^ B4 ^ 10 ^ 03 ^ 2A = 0xD5; the zero
  // bytes of the record add nothing.
  aExpected[7] = 0x03;
  aExpected[20] = 0x00;
  aExpected[187] = 0xD5;

  // A temporary object does this read, so the one below assigns without having read and remembered
  // a type first.
  EXPECT_EQ(cTriggerAndModule(aModule, 188, 4).get_TriggerType(), eTriggerType_START_PRODUCTION);
  cTriggerAndModule trigger(aModule, 188, 4);
  trigger.set_TriggerType(eTriggerType_PAUSE_PRODUCTION);
  EXPECT_EQ(aModule, aExpected);
  EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_PAUSE_PRODUCTION);
  // The same address shows that the object works on the caller's array and not on a copy.
  EXPECT_EQ(trigger.get_TriggerAndModule().data(), aModule.data());
  EXPECT_EQ(trigger.get_TriggerAndModule().size(), aModule.size());
  EXPECT_TRUE(m_asAsserts.empty());
}

// One module layout with the places where markers are put. nFound is a byte offset into the
// module, not an index into anMarkers.
struct tPlacementCase {
  const char* sName;
  size_t nModuleSize;
  int32_t nPacketSize;
  int32_t nHeaderSize;
  std::vector<size_t> anMarkers;  // trigger commands 1, 2, ... in this order
  int64_t nFound;                 // the marker that counts, or -1
};

class cTriggerAndModulePlacementTest : public cTriggerAndModuleFixture,
                                       public testing::WithParamInterface<tPlacementCase> {
protected:
  tBytes module() const {
    tBytes aModule = makeModule(GetParam().nModuleSize);
    uint8_t nCommand = 1;
    // Each marker gets its own command, so the type that is read tells which one was used. Where
    // records overlap, as at 6 and 12, the later one overwrites the tail of the earlier but leaves
    // its marker and command whole.
    for (size_t nAt : GetParam().anMarkers) {
      putTrigger(aModule, nAt, nCommand++);
    }
    return aModule;
  }
  // Turns the expected offset back into the command that module() put there. For markers {1, 60}
  // with 60 expected the result is 2; with no match it is 0.
  uint8_t commandFound() const {
    for (size_t i = 0; i < GetParam().anMarkers.size(); ++i) {
      if (static_cast<int64_t>(GetParam().anMarkers[i]) == GetParam().nFound) {
        return static_cast<uint8_t>(i + 1);
      }
    }
    return 0;
  }
};

TEST_P(cTriggerAndModulePlacementTest, ReadsTheMarkerThatCounts) {
  const tPlacementCase& c = GetParam();
  tBytes aModule = module();
  const tBytes aBefore = aModule;
  cTriggerAndModule trigger(aModule, c.nPacketSize, c.nHeaderSize);
  if (c.nFound < 0) {
    EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_TICK);
    EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_TICK);
    // TICK is also the answer for a missing trigger, so only the assertion tells the two apart.
    // One for each read shows that a failed search is not remembered.
    EXPECT_EQ(m_asAsserts, (std::vector<std::string>{ksNoTrigger, ksNoTrigger}))
        << "the second read must search again";
  } else {
    EXPECT_EQ(trigger.get_TriggerType(), static_cast<eTriggerType>(commandFound()));
    EXPECT_TRUE(m_asAsserts.empty());
  }
  EXPECT_EQ(aModule, aBefore) << "reading changed the module";
}

TEST_P(cTriggerAndModulePlacementTest, AssignsEachTypeAtTheMarkerThatCounts) {
  const tPlacementCase& c = GetParam();
  for (int32_t nType = eTriggerType_NONE; nType <= eTriggerType_PRODUCTION_AVAILABLE; ++nType) {
    SCOPED_TRACE(nType);
    tBytes aModule = module();
    // Without a usable trigger the assignment must leave the module as it is.
    const tBytes aExpected = c.nFound < 0 ? aModule
                                          : assigned(aModule, static_cast<size_t>(c.nFound),
                                                     c.nPacketSize, static_cast<uint8_t>(nType));
    cTriggerAndModule trigger(aModule, c.nPacketSize, c.nHeaderSize);
    trigger.set_TriggerType(static_cast<eTriggerType>(nType));
    EXPECT_EQ(aModule, aExpected);
    if (c.nFound >= 0) {
      // With the marker at 187 the checksum replaces the first marker byte, so a new search could
      // not rely on finding it. The object has to answer from the type it remembered.
      EXPECT_EQ(trigger.get_TriggerType(), static_cast<eTriggerType>(nType)) << "not remembered";
      EXPECT_TRUE(m_asAsserts.empty());
    } else {
      EXPECT_TRUE(m_asAsserts.empty()) << "assigning never asserts";
      EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_TICK);
      // Had the assignment been remembered, this read would not have searched and no assertion
      // would have been raised.
      EXPECT_EQ(m_asAsserts.size(), 1u) << "an assignment without a trigger remembered something";
      // The list is shared by all rounds of the loop, so it is emptied before the next type.
      m_asAsserts.clear();
    }
  }
}

// A marker counts if its first byte lies from the header size up to the end of the first packet;
// the rest of the record may run into the next packet, as at 187. An offset of 3 fails with a
// header of 4 although its second byte is in the payload, and 192 is already in the second packet.
// The command must also lie within the array: 61 + 3 is 64, just outside 64 bytes. A header as
// large as the packet leaves no payload to search.
INSTANTIATE_TEST_SUITE_P(
    cTriggerAndModuleTest, cTriggerAndModulePlacementTest,
    testing::Values(tPlacementCase{"OpenTvAtStart", 64, 64, 0, {0}, 0},
                    tPlacementCase{"OpenTvInside", 64, 64, 0, {20}, 20},
                    tPlacementCase{"MpegAtFirstPayloadByte", 376, 188, 4, {4}, 4},
                    tPlacementCase{"MpegInHeader", 376, 188, 4, {2}, -1},
                    tPlacementCase{"MpegSecondMarkerByteAtPayloadStart", 376, 188, 4, {3}, -1},
                    tPlacementCase{"MpegInLaterPacket", 376, 188, 4, {192}, -1},
                    tPlacementCase{"MpegAtLastByteOfFirstPacket", 376, 188, 4, {187}, 187},
                    // The checksum lands on the UID, then on the zeroed byte after the trigger.
                    tPlacementCase{"MpegChecksumOverTriggerByte", 376, 188, 4, {180}, 180},
                    tPlacementCase{"MpegChecksumOverByteAfterTrigger", 376, 188, 4, {171}, 171},
                    tPlacementCase{"MpegTwoMarkers", 376, 188, 4, {10, 50}, 10},
                    tPlacementCase{"MpegTwoMarkersHeaderFirst", 376, 188, 4, {1, 60}, 60},
                    tPlacementCase{"VbiAtFirstPayloadByte", 66, 33, 5, {5}, 5},
                    tPlacementCase{"VbiInPrefix", 66, 33, 5, {0}, -1},
                    tPlacementCase{"VbiInLaterLine", 66, 33, 5, {38}, -1},
                    tPlacementCase{"VbiAtLastByteOfFirstLine", 66, 33, 5, {32}, 32},
                    tPlacementCase{"VbiTwoMarkers", 66, 33, 5, {6, 12}, 6},
                    // Positions that would reach beyond the array count as no trigger.
                    tPlacementCase{"SinglePacketMarkerAtLastByte", 64, 64, 0, {63}, -1},
                    tPlacementCase{"SinglePacketCommandOutside", 64, 64, 0, {61}, -1},
                    tPlacementCase{"PacketLargerThanArray", 100, 188, 4, {98}, -1},
                    tPlacementCase{"EmptyArray", 0, 188, 4, {}, -1},
                    tPlacementCase{"ZeroPacketSize", 64, 0, 0, {0}, -1},
                    tPlacementCase{"NegativePacketSize", 64, -1, 0, {0}, -1},
                    tPlacementCase{"NegativeHeaderSize", 64, 64, -2, {0}, -1},
                    tPlacementCase{"HeaderAsLargeAsPacket", 376, 188, 188, {188}, -1}),
    [](const testing::TestParamInfo<tPlacementCase>& info) { return info.param.sName; });

// A layout in which the trigger can be read but not assigned, because one of the bytes to be
// written lies outside the array.
struct tPartialCase {
  const char* sName;
  size_t nModuleSize;
  int32_t nPacketSize;
  int32_t nHeaderSize;
  size_t nMarker;
};

class cTriggerAndModuleReadOnlyReachTest : public cTriggerAndModuleFixture,
                                           public testing::WithParamInterface<tPartialCase> {};

// The command byte lies in the array, but the zero byte or the checksum would not.
TEST_P(cTriggerAndModuleReadOnlyReachTest, ReadsButDoesNotAssign) {
  const tPartialCase& c = GetParam();
  tBytes aModule = makeModule(c.nModuleSize);
  putTrigger(aModule, c.nMarker, eTriggerType_RESUME_PRODUCTION);
  const tBytes aBefore = aModule;
  EXPECT_EQ(cTriggerAndModule(aModule, c.nPacketSize, c.nHeaderSize).get_TriggerType(),
            eTriggerType_RESUME_PRODUCTION);
  // This object has not read yet, so RESUME_PRODUCTION at the end must come from the bytes and
  // shows that the refused assignment left nothing behind.
  cTriggerAndModule trigger(aModule, c.nPacketSize, c.nHeaderSize);
  trigger.set_TriggerType(eTriggerType_PAUSE_PRODUCTION);
  EXPECT_EQ(aModule, aBefore);
  EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_RESUME_PRODUCTION) << "assignment remembered";
  EXPECT_TRUE(m_asAsserts.empty());
}

// A marker at 60 has its command at 63, the last byte. At 48 the zero byte would go to 64, one too
// far. In the third case the zero byte at 20 fits, but the checksum at 187 lies outside 100 bytes.
INSTANTIATE_TEST_SUITE_P(cTriggerAndModuleTest, cTriggerAndModuleReadOnlyReachTest,
                         testing::Values(tPartialCase{"CommandAtLastByte", 64, 64, 0, 60},
                                         tPartialCase{"ZeroByteJustOutside", 64, 64, 0, 48},
                                         tPartialCase{"ChecksumOutside", 100, 188, 4, 4}),
                         [](const testing::TestParamInfo<tPartialCase>& info) {
                           return info.param.sName;
                         });

// This is the last marker position that can be assigned in 64 bytes: 47 + 16 is 63. That is also
// the place of the checksum, which therefore replaces the zero.
TEST_F(cTriggerAndModuleTest, SinglePacketTriggerEndingAtLastByteIsAssigned) {
  tBytes aModule = makeModule(64);
  putTrigger(aModule, 47, eTriggerType_TICK);
  const tBytes aExpected = assigned(aModule, 47, 64, eTriggerType_FREEZE_CLOCK);
  cTriggerAndModule(aModule, 64, 0).set_TriggerType(eTriggerType_FREEZE_CLOCK);
  EXPECT_EQ(aModule, aExpected);
}

TEST_F(cTriggerAndModuleTest, AssigningTheSameTypeStillZeroesAndRecomputesInOpenTv) {
  tBytes aModule = makeModule(40);
  putTrigger(aModule, 0, eTriggerType_PAUSE_PRODUCTION);
  // Clearing the checksum byte first makes sure that the recomputed value shows, since the command
  // byte itself does not change here.
  aModule[39] = 0x00;
  tBytes aExpected = aModule;
  aExpected[16] = 0x00;  // first byte of the static-data length
  aExpected[39] = 0x91;  // 0xFF ^ A7 ^ B4 ^ 10 ^ 03 ^ 44 ^ 33 ^ 22 ^ 11 ^ 2A
  cTriggerAndModule(aModule, 40, 0).set_TriggerType(eTriggerType_PAUSE_PRODUCTION);
  EXPECT_EQ(aModule, aExpected);
}

// bRemembered says whether a second read repeats the first answer or looks at the command byte
// again.
struct tCommandCase {
  uint8_t nCommand;
  eTriggerType eExpected;
  bool bRemembered;
};

class cTriggerAndModuleCommandTest : public cTriggerAndModuleFixture,
                                     public testing::WithParamInterface<tCommandCase> {};

TEST_P(cTriggerAndModuleCommandTest, MapsCommandByteAndRemembersOnlyMembers1To6) {
  const tCommandCase& c = GetParam();
  tBytes aModule = makeModule(33);
  putTrigger(aModule, 5, c.nCommand);
  cTriggerAndModule trigger(aModule, 33, 5);
  EXPECT_EQ(trigger.get_TriggerType(), c.eExpected);
  // The command is changed behind the object's back to tell a remembered type from a fresh read.
  // Commands 6 and 7 both read as TICK, but only 6 is kept, so after 7 the second read gives
  // STOP_PRODUCTION. No case expects STOP_PRODUCTION at first, so the two outcomes differ.
  aModule[8] = eTriggerType_STOP_PRODUCTION;
  EXPECT_EQ(trigger.get_TriggerType(), c.bRemembered ? c.eExpected : eTriggerType_STOP_PRODUCTION);
  EXPECT_TRUE(m_asAsserts.empty());
}

INSTANTIATE_TEST_SUITE_P(cTriggerAndModuleTest, cTriggerAndModuleCommandTest,
                         testing::Values(tCommandCase{0, eTriggerType_TICK, false},
                                         tCommandCase{1, eTriggerType_START_PRODUCTION, true},
                                         tCommandCase{3, eTriggerType_PAUSE_PRODUCTION, true},
                                         tCommandCase{4, eTriggerType_RESUME_PRODUCTION, true},
                                         tCommandCase{5, eTriggerType_FREEZE_CLOCK, true},
                                         tCommandCase{6, eTriggerType_TICK, true},
                                         tCommandCase{7, eTriggerType_TICK, false},
                                         tCommandCase{0x80, eTriggerType_TICK, false},
                                         tCommandCase{0xFF, eTriggerType_TICK, false}));

// Assignment accepts a value that fits a byte even if reading would not recognise it. The
// assigning object returns it as given, while a new object finds the same byte and maps it to
// TICK.
TEST_F(cTriggerAndModuleTest, AssignedValuesOutsideTheMembersAreRememberedNotReadBack) {
  for (const int32_t nType :
       {int32_t{eTriggerType_NONE}, int32_t{eTriggerType_PRODUCTION_AVAILABLE}, int32_t{0xFF}}) {
    SCOPED_TRACE(nType);
    tBytes aModule = makeModule(376);
    putTrigger(aModule, 4, eTriggerType_START_PRODUCTION);
    cTriggerAndModule trigger(aModule, 188, 4);
    trigger.set_TriggerType(static_cast<eTriggerType>(nType));
    EXPECT_EQ(aModule[7], nType);
    EXPECT_EQ(trigger.get_TriggerType(), nType);
    EXPECT_EQ(cTriggerAndModule(aModule, 188, 4).get_TriggerType(), eTriggerType_TICK);
  }
}

TEST_F(cTriggerAndModuleTest, RememberedTypeHidesLaterChangesOfTheBytes) {
  tBytes aModule = makeModule(376);
  putTrigger(aModule, 4, eTriggerType_START_PRODUCTION);
  cTriggerAndModule trigger(aModule, 188, 4);
  trigger.set_TriggerType(eTriggerType_FREEZE_CLOCK);
  aModule[7] = eTriggerType_STOP_PRODUCTION;
  // With the marker destroyed as well, a new search would find nothing and raise an assertion.
  aModule[4] = 0;
  EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_FREEZE_CLOCK);
  EXPECT_TRUE(m_asAsserts.empty());
}

TEST_F(cTriggerAndModuleTest, TypeOutsideAByteRaisesOverflowAndChangesNothing) {
  for (const int32_t nType : {256, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(nType);
    tBytes aModule = makeModule(376);
    putTrigger(aModule, 4, eTriggerType_STOP_PRODUCTION);
    const tBytes aBefore = aModule;
    cTriggerAndModule trigger(aModule, 188, 4);
    // The range check has to come before the first write, since the command, the zero byte and the
    // checksum must all stay as they were.
    EXPECT_THROW(trigger.set_TriggerType(static_cast<eTriggerType>(nType)), cOverflowError);
    EXPECT_EQ(aModule, aBefore);
    // A changed command byte shows where the next read gets its answer: TICK can only come from
    // the array, not from a type kept by the failed call.
    aModule[7] = eTriggerType_TICK;
    EXPECT_EQ(trigger.get_TriggerType(), eTriggerType_TICK)
        << "the failed assignment was remembered";
  }
}

// The value 300 does not fit a byte either, but without a trigger there is nothing to store, so
// the call does nothing and raises no overflow.
TEST_F(cTriggerAndModuleTest, TypeOutsideAByteWithoutTriggerIsIgnored) {
  tBytes aModule = makeModule(376);
  const tBytes aBefore = aModule;
  cTriggerAndModule trigger(aModule, 188, 4);
  EXPECT_NO_THROW(trigger.set_TriggerType(static_cast<eTriggerType>(300)));
  EXPECT_EQ(aModule, aBefore);
}

}  // namespace
}  // namespace Brenlow::Streamer
