/*
 * Checks that the splice section parser reads well-formed sections field by field and refuses
 * damaged ones with the fitting error. Two tables drive two parameterised tests: a row builds its
 * bytes when its test runs, the parser reads them, and the row's own check or expected error
 * judges the result. Many bad rows start from a valid section, change a few bytes and redo the
 * CRC, so that the parser gets past the checksum to the fault meant. Two plain tests at the end
 * cut a section at each length and look at the wording and offset of an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/cues/cueStreamBuilder.h"
#include "tools/streamer/cues/cSpliceInfoParser.h"

using namespace Brenlow::Streamer::Tool::Cues;
using namespace Brenlow::Streamer::Tool::Cues::Testing;

namespace {

// One well-formed section and what must be read from it. The name becomes part of the test's name,
// so it must be unique in the table and hold only letters, digits and underscores. The bytes come
// from a function and are built inside the test, not while the table is set up.
struct cGoodCase {
  std::string sName;
  std::function<tBytes()> make;
  std::function<void(const cSpliceInfo&)> check;
};

class cSpliceInfoParserGoodTest : public testing::TestWithParam<cGoodCase> {};

// The assertion ends the test when parsing fails, so the row's check never looks at the info of a
// refused section.
TEST_P(cSpliceInfoParserGoodTest, ReadsEveryField) {
  const tBytes aSection = GetParam().make();
  const cSpliceParseResult result = cSpliceInfoParser::Parse(aSection);
  ASSERT_TRUE(result) << result.sDescription;
  GetParam().check(result.info);
}

// Shared by good and bad rows and built at the first call. It is returned as const, so a row that
// needs other values must work on a copy.
const cInsertFields& outWithDuration() {
  static const cInsertFields fields = [] {
    cInsertFields f;
    f.nEventId = 0xDEADBEEF;
    // This PTS needs all 33 bits. A reader that kept only 32 would return 0x2345'6789, and the
    // check would show it.
    f.nPts = 0x1'2345'6789;
    f.nDuration = 30 * 90'000;
    f.bAutoReturn = true;
    f.nUniqueProgramId = 0x1234;
    f.nAvailNum = 2;
    f.nAvailsExpected = 3;
    return f;
  }();
  return fields;
}

const cGoodCase kGoodCases[] = {
    {"SpliceNull", [] { return spliceSection(knSpliceNull, {}); },
     [](const cSpliceInfo& i) {
       EXPECT_EQ(i.eCommand, eSpliceCommand::eNull);
       // The tier has twelve bits, all set here.
       EXPECT_EQ(i.nTier, 0x0FFF);
       EXPECT_TRUE(i.aSegmentations.empty());
     }},
    {"InsertOutWithDuration", [] { return insertSection(outWithDuration()); },
     [](const cSpliceInfo& i) {
       ASSERT_EQ(i.eCommand, eSpliceCommand::eInsert);
       const auto& s = std::get<cSpliceInsert>(i.command);
       EXPECT_EQ(s.nEventId, 0xDEADBEEFU);
       EXPECT_FALSE(s.bCancel);
       EXPECT_TRUE(s.bOutOfNetwork);
       EXPECT_TRUE(s.bProgramSplice);
       EXPECT_FALSE(s.bImmediate);
       EXPECT_EQ(s.SpliceTime(), 0x1'2345'6789U);
       ASSERT_TRUE(s.duration);
       EXPECT_TRUE(s.duration->bAutoReturn);
       EXPECT_EQ(s.duration->nDuration, 30U * 90'000);
       EXPECT_EQ(s.nUniqueProgramId, 0x1234);
       EXPECT_EQ(s.nAvailNum, 2);
       EXPECT_EQ(s.nAvailsExpected, 3);
       // The bytes add up: 4 for the event id, 1 for the cancel flag, 1 for the other flags, 5 for
       // the splice time, 5 for the break duration, 2 for the programme id and 1 each for the two
       // avail numbers.
       EXPECT_EQ(i.nCommandLength, 20);
     }},
    {"InsertLegacyCommandLength",
     [] {
       cSectionFields section;
       section.bLegacyCommandLength = true;
       return insertSection(outWithDuration(), section);
     },
     [](const cSpliceInfo& i) {
       // 0xFFF is the old way to leave the length unsaid. The parser reports it as sent and has to
       // find the command's end from its fields, so the PTS must still come out whole.
       EXPECT_EQ(i.nCommandLength, 0xFFF);
       EXPECT_EQ(std::get<cSpliceInsert>(i.command).SpliceTime(), 0x1'2345'6789U);
     }},
    {"InsertImmediateReturn",
     [] {
       cInsertFields f;
       f.nEventId = 7;
       f.bOut = false;
       f.bImmediate = true;
       return insertSection(f);
     },
     [](const cSpliceInfo& i) {
       const auto& s = std::get<cSpliceInsert>(i.command);
       EXPECT_FALSE(s.bOutOfNetwork);
       EXPECT_TRUE(s.bImmediate);
       // An immediate splice carries no time, which must show as an empty value and not as PTS 0.
       EXPECT_FALSE(s.SpliceTime());
       EXPECT_FALSE(s.duration);
     }},
    {"InsertCancel",
     [] {
       cInsertFields f;
       f.nEventId = 9;
       f.bCancel = true;
       return insertSection(f);
     },
     [](const cSpliceInfo& i) {
       const auto& s = std::get<cSpliceInsert>(i.command);
       EXPECT_EQ(s.nEventId, 9U);
       EXPECT_TRUE(s.bCancel);
       // A cancelled insert stops after the four bytes of the event id and the byte with the
       // cancel flag; nothing else follows.
       EXPECT_EQ(i.nCommandLength, 5);
     }},
    {"InsertComponentSplice",
     [] {
       cInsertFields f;
       f.bProgramSplice = false;
       f.aComponents = {{0x11, 900'000}, {0x12, 900'090}};
       return insertSection(f);
     },
     [](const cSpliceInfo& i) {
       const auto& s = std::get<cSpliceInsert>(i.command);
       ASSERT_EQ(s.aComponents.size(), 2U);
       EXPECT_EQ(s.aComponents[1].nTag, 0x12);
       EXPECT_EQ(s.aComponents[1].time, 900'090U);
       // With a time for each component, the one expected for the whole splice is that of tag
       // 0x11, which is both the first in the list and the earliest.
       EXPECT_EQ(s.SpliceTime(), 900'000U);
     }},
    {"PtsAdjustmentWraps",
     [] {
       cSectionFields section;
       // Ten ticks below the modulus, so adding it amounts to taking ten away: 100 + 2^33 - 10
       // passes the modulus and leaves 90.
       section.nPtsAdjustment = (uint64_t{1} << 33) - 10;
       cInsertFields f;
       f.nPts = 100;
       return insertSection(f, section);
     },
     [](const cSpliceInfo& i) { EXPECT_EQ(i.AdjustedPts(*std::get<cSpliceInsert>(i.command).SpliceTime()), 90U); }},
    {"TimeSignalWithSegmentation",
     [] {
       cSegmentationFields s;
       s.nEventId = 0x4800'0001;
       s.nTypeId = 0x34;
       // The largest value that the 40-bit segmentation duration can hold, so a reader using fewer
       // bits would cut it short.
       s.nDuration = uint64_t{0xFF'FFFF'FFFF};
       s.nUpidType = 0x0C;
       s.aUpid = {'M', 'P', 'U', '1'};
       s.nSegmentNum = 1;
       s.nSegmentsExpected = 4;
       s.subSegments = std::pair<uint8_t, uint8_t>{2, 5};
       const tBytes aAvail = spliceDescriptor(0x00, 0x43554549, std::array<uint8_t, 4>{0, 0, 0, 1});
       tBytes aDescriptors = segmentationDescriptor(s);
       // The avail descriptor goes in front, so the parser must step over it by its length to find
       // the segmentation. It is expected in nOtherDescriptors and not among the segmentations.
       aDescriptors.insert(aDescriptors.begin(), aAvail.begin(), aAvail.end());
       return spliceSection(knTimeSignal, timeSignalCommand(123'456), aDescriptors);
     },
     [](const cSpliceInfo& i) {
       ASSERT_EQ(i.eCommand, eSpliceCommand::eTimeSignal);
       EXPECT_EQ(std::get<cTimeSignal>(i.command).time, 123'456U);
       EXPECT_EQ(i.nOtherDescriptors, 1U);
       ASSERT_EQ(i.aSegmentations.size(), 1U);
       const cSegmentationDescriptor& s = i.aSegmentations[0];
       EXPECT_EQ(s.nEventId, 0x4800'0001U);
       EXPECT_FALSE(s.bCancel);
       EXPECT_EQ(s.nTypeId, 0x34);
       EXPECT_TRUE(s.IsBreakStart());
       EXPECT_EQ(s.nDuration, 0xFF'FFFF'FFFFU);
       EXPECT_EQ(s.nUpidType, 0x0C);
       EXPECT_EQ(s.aUpid, (tBytes{'M', 'P', 'U', '1'}));
       EXPECT_EQ(s.nSegmentNum, 1);
       EXPECT_EQ(s.nSegmentsExpected, 4);
       EXPECT_EQ(s.nSubSegmentNum, 2);
       EXPECT_EQ(s.nSubSegmentsExpected, 5);
     }},
    {"TimeSignalComponentSegmentationAndCancel",
     [] {
       cSegmentationFields components;
       components.nTypeId = 0x23;
       components.aComponentTags = {1, 2, 3};
       cSegmentationFields cancel;
       cancel.nEventId = 77;
       cancel.bCancel = true;
       // Two descriptors in one section: the first lists components instead of covering the whole
       // programme, the second only cancels an event. Reading the second correctly depends on the
       // first one's length being followed exactly.
       const cSegmentationFields a[] = {components, cancel};
       return timeSignalSection(std::nullopt, a);
     },
     [](const cSpliceInfo& i) {
       EXPECT_FALSE(std::get<cTimeSignal>(i.command).time);
       ASSERT_EQ(i.aSegmentations.size(), 2U);
       EXPECT_FALSE(i.aSegmentations[0].bProgramSegmentation);
       EXPECT_TRUE(i.aSegmentations[0].IsBreakEnd());
       EXPECT_FALSE(i.aSegmentations[0].nDuration);
       EXPECT_TRUE(i.aSegmentations[1].bCancel);
       EXPECT_EQ(i.aSegmentations[1].nEventId, 77U);
     }},
    {"Schedule", [] { return spliceSection(knSpliceSchedule, scheduleCommand(5, 1'700'000'000)); },
     [](const cSpliceInfo& i) { EXPECT_EQ(std::get<cSpliceSchedule>(i.command).nEvents, 1); }},
    {"BandwidthReservation", [] { return spliceSection(knBandwidthReservation, {}); },
     [](const cSpliceInfo& i) { EXPECT_EQ(i.eCommand, eSpliceCommand::eBandwidthReservation); }},
    {"PrivateCommand", [] { return spliceSection(knPrivateCommand, privateCommand(0x41424344, std::array<uint8_t, 3>{1, 2, 3})); },
     [](const cSpliceInfo& i) {
       const auto& p = std::get<cPrivateCommand>(i.command);
       EXPECT_EQ(p.nIdentifier, 0x41424344U);
       EXPECT_EQ(p.aBytes, (tBytes{1, 2, 3}));
     }},
    {"EncryptedIsNotRead",
     [] {
       cSectionFields section;
       section.bEncrypted = true;
       return insertSection(outWithDuration(), section);
     },
     [](const cSpliceInfo& i) {
       // An encrypted section isn't an error: the parse succeeds, the flag is set and the command
       // stays empty. Callers must look at the flag before they rely on a command.
       EXPECT_TRUE(i.bEncrypted);
       EXPECT_FALSE(i.eCommand);
     }},
};

// Names each test after its row, so a failure points to the case and not to an index.
INSTANTIATE_TEST_SUITE_P(Commands, cSpliceInfoParserGoodTest, testing::ValuesIn(kGoodCases),
                         [](const auto& info) { return info.param.sName; });

// One damaged section and the kind of error it must give. The name follows the same rules as in
// cGoodCase.
struct cBadCase {
  std::string sName;
  std::function<tBytes()> make;
  eSpliceError eError;
};

class cSpliceInfoParserBadTest : public testing::TestWithParam<cBadCase> {};

// Checks the kind of error, not just the refusal: a section turned down for another reason fails
// the test. The description must not be empty, but its wording is left to
// DescriptionNamesTheField.
TEST_P(cSpliceInfoParserBadTest, ReportsTheFault) {
  const cSpliceParseResult result = cSpliceInfoParser::Parse(GetParam().make());
  EXPECT_FALSE(result);
  EXPECT_EQ(result.eError, GetParam().eError) << result.sDescription;
  EXPECT_FALSE(result.sDescription.empty());
}

// A valid section changed by f, its CRC made right again.
std::function<tBytes()> changed(std::function<tBytes()> make, std::function<void(tBytes&)> f) {
  // Captures by value, since the returned function runs long after the arguments of this call are
  // gone.
  return [make, f] {
    tBytes a = make();
    f(a);
    fixCrc(a);
    return a;
  };
}

// Each call builds a new section, so a row may change its bytes without touching another row's.
const auto kInsert = [] { return insertSection(outWithDuration()); };
// Rows below use fixed offsets into this section: 14 bytes up to the command type, then 5 of
// splice time. So 14 + 5 + 1 is the low byte of the descriptor loop length, and 14 + 5 + 3 is the
// length byte of the first descriptor, after its tag. Changing the command here would shift both.
const auto kTimeSignal = [] {
  cSegmentationFields s;
  s.nDuration = 90'000;
  const cSegmentationFields a[] = {s};
  return timeSignalSection(1000, a);
};
// splice_command_length is the low 12 bits of bytes 11 and 12.
void setCommandLength(tBytes& a, size_t n) {
  // The high four bits of byte 11 belong to the tier and must be kept. A length of 200 sets the
  // low four to 0 and byte 12 to 0xC8.
  a[11] = static_cast<uint8_t>((a[11] & 0xF0) | ((n >> 8) & 0x0F));
  a[12] = static_cast<uint8_t>(n & 0xFF);
}
// section_length is the low 12 bits of bytes 1 and 2.
void setSectionLength(tBytes& a, size_t n) {
  // The high four bits of byte 1 hold flags and reserved bits, not length. 4094 is 0xFFE, which
  // puts 0xF in the low four and 0xFE in byte 2.
  a[1] = static_cast<uint8_t>((a[1] & 0xF0) | ((n >> 8) & 0x0F));
  a[2] = static_cast<uint8_t>(n & 0xFF);
}

// Each row is meant to fail at one check, so the lengths and the CRC are made to agree wherever
// they aren't the fault. CommandLengthShort gives a 20-byte insert only 10 bytes: 6 go to the id
// and flags, and the 4 left can't hold the 5 of the splice time. SectionLengthBeyondMaximum takes
// 4094, one above the 4093 the standard allows.
const cBadCase kBadCases[] = {
    {"Empty", [] { return tBytes{}; }, eSpliceError::eBadHeader},
    {"OtherTable", changed(kInsert, [](tBytes& a) { a[0] = 0xFD; }), eSpliceError::eBadHeader},
    {"SyntaxIndicatorSet", changed(kInsert, [](tBytes& a) { a[1] |= 0x80; }), eSpliceError::eBadHeader},
    {"Truncated", [] { tBytes a = kInsert(); a.pop_back(); return a; }, eSpliceError::eBadSectionLength},
    {"TrailingBytes", [] { tBytes a = kInsert(); a.push_back(0); return a; }, eSpliceError::eBadSectionLength},
    {"SectionLengthBeyondMaximum", changed(kInsert, [](tBytes& a) { setSectionLength(a, 4094); }), eSpliceError::eBadSectionLength},
    {"TooShortForItsFields",
     [] {
       tBytes a = spliceSection(knSpliceNull, {});
       // Takes five bytes out of the fixed header. The length and CRC are then set for what
       // remains, so the missing fields are the only thing left to complain about.
       a.erase(a.begin() + 3, a.begin() + 8);
       // section_length counts the bytes after its own field, which ends with byte 2, hence the
       // size less 3.
       setSectionLength(a, a.size() - 3);
       fixCrc(a);
       return a;
     },
     eSpliceError::eBadHeader},
    {"BadCrc", [] { tBytes a = kInsert(); a[a.size() - 1] ^= 0x01; return a; }, eSpliceError::eBadCrc},
    {"FlippedBitUnderCrc", [] { tBytes a = kInsert(); a[20] ^= 0x10; return a; }, eSpliceError::eBadCrc},
    {"ProtocolVersion", changed(kInsert, [](tBytes& a) { a[3] = 1; }), eSpliceError::eBadProtocolVersion},
    {"UnknownCommand", changed([] { return spliceSection(0x08, {}); }, [](tBytes&) {}), eSpliceError::eUnknownCommand},
    {"CommandLengthPastSection", changed(kInsert, [](tBytes& a) { setCommandLength(a, 200); }), eSpliceError::eBadCommandLength},
    {"CommandLengthShort", changed(kInsert, [](tBytes& a) { setCommandLength(a, 10); }), eSpliceError::eBadCommand},
    {"CommandLengthLong",
     [] {
       // A splice_null that claims two bytes: the descriptor loop length is read as them.
       tBytes a = spliceSection(knSpliceNull, std::array<uint8_t, 2>{0, 0});
       fixCrc(a);
       return a;
     },
     eSpliceError::eBadCommandLength},
    {"LegacyInsertTruncated",
     [] {
       cInsertFields f = outWithDuration();
       cSectionFields section;
       section.bLegacyCommandLength = true;
       tBytes aCommand = insertCommand(f);
       // Eight bytes hold the event id, the two flag bytes and the first two of the five splice
       // time bytes, so the command breaks off inside its time.
       aCommand.resize(8);
       // No descriptor loop length either: the command runs into the CRC.
       tBytes a = spliceSection(knSpliceInsert, aCommand, {}, section);
       // Removes the two bytes in front of the four of the CRC, which are the descriptor loop
       // length. With the legacy length nothing in the header says where the command ends, so the
       // parser itself must notice that the bytes run out.
       a.erase(a.end() - 6, a.end() - 4);
       setSectionLength(a, a.size() - 3);
       fixCrc(a);
       return a;
     },
     eSpliceError::eBadCommand},
    {"DescriptorLoopLengthLong",
     changed(kTimeSignal, [](tBytes& a) { a[14 + 5 + 1] = static_cast<uint8_t>(a[14 + 5 + 1] + 1); }),
     eSpliceError::eBadDescriptors},
    {"DescriptorLengthPastLoop",
     changed(kTimeSignal, [](tBytes& a) { a[14 + 5 + 3] = static_cast<uint8_t>(a[14 + 5 + 3] + 4); }),
     eSpliceError::eBadDescriptors},
    {"DescriptorWithoutIdentifier",
     [] {
       // The length byte promises two bytes and two are there, so it is consistent in itself, but
       // a splice descriptor must begin with a four-byte identifier.
       const tBytes aDescriptor{0x00, 0x02, 0x43, 0x55};
       return spliceSection(knSpliceNull, {}, aDescriptor);
     },
     eSpliceError::eBadDescriptors},
    {"SegmentationShorterThanItsFields",
     [] {
       cSegmentationFields s;
       s.aUpid = {1, 2, 3, 4};
       tBytes aDescriptor = segmentationDescriptor(s);
       // The descriptor ends inside its UPID.
       aDescriptor.resize(aDescriptor.size() - 5);
       // The length counts what follows the tag and the length byte, hence less 2. Set right, it
       // leaves the loop consistent, and the fault shows only when the segmentation's own fields
       // are read.
       aDescriptor[1] = static_cast<uint8_t>(aDescriptor.size() - 2);
       return spliceSection(knTimeSignal, timeSignalCommand(0), aDescriptor);
     },
     eSpliceError::eBadDescriptors},
};

INSTANTIATE_TEST_SUITE_P(Malformed, cSpliceInfoParserBadTest, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return info.param.sName; });

// A section cut anywhere is refused, and read only within its bytes (ASan watches the copy).
TEST(cSpliceInfoParserTest, EveryTruncationIsRefused) {
  // The cuts run from no bytes to one short of the whole. Each is copied to a vector of just that
  // size, so a read past the cut is also a read past the allocation.
  const tBytes aFull = kTimeSignal();
  for (size_t n = 0; n < aFull.size(); ++n) {
    const tBytes aCut(aFull.begin(), aFull.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(cSpliceInfoParser::Parse(aCut)) << n << " bytes";
  }
  // Shows that the cuts caused the refusals above: were the full section bad as well, the loop
  // would pass without proving anything.
  EXPECT_TRUE(cSpliceInfoParser::Parse(aFull));
}

TEST(cSpliceInfoParserTest, DescriptionNamesTheField) {
  tBytes a = kInsert();
  // A length of 200 reaches past the end of the section. The description must give the field's
  // name with the value read, and the offset must be 11, the byte in which the field starts,
  // although that byte's high bits belong to the tier.
  setCommandLength(a, 200);
  fixCrc(a);
  const cSpliceParseResult result = cSpliceInfoParser::Parse(a);
  EXPECT_NE(result.sDescription.find("splice_command_length 200"), std::string::npos) << result.sDescription;
  EXPECT_EQ(result.nOffset, 11U);
}

}  // namespace
