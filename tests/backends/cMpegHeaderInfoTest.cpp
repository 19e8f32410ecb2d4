/*
 * Feeds small XML descriptions to a cMpegHeaderInfo and checks which type, PID and table id it
 * holds afterwards, both when the parse succeeds and when it throws. Apart from a check of a new
 * object, the work is driven by a table: each entry gives a document, the expected exception and
 * the expected state. Each entry is parsed over an object that already holds known values, so a
 * kept value can be told from a reset one. Parsing can stop halfway and leave part of the new
 * description stored, and the table pins that down as well.
 */
#include "Streamer/backends/cMpegHeaderInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Streamer/platform/errors.h"

namespace Brenlow::Streamer {
namespace {

using eKind = cMpegHeaderInfo::eKind;

// The content goes in unescaped, so a case decides what the first child node of PMT is: an
// element, a comment, plain text or nothing. Cases that break the chain of elements itself spell
// out their whole document instead.
std::string document(const std::string& sPmtContent) {
  return "<Root><ProgramStream><PATEntry><PMT>" + sPmtContent +
         "</PMT></PATEntry></ProgramStream></Root>";
}

struct cState {
  const char* sType;  // nullptr: absent
  int32_t nPid;
  int32_t nTableId;
  eKind eKindOfType;
};

// Compares the single getters and the snapshot with the same values, so the two ways of reading
// cannot drift apart. The type's name is seen only through its getter and its kind only through
// the snapshot.
void expectState(const cMpegHeaderInfo& info, const cState& expected) {
  EXPECT_EQ(info.get_PrivateDataType(),
            expected.sType ? std::optional<std::string>(expected.sType) : std::nullopt);
  EXPECT_EQ(info.get_ElementaryStreamPid(), expected.nPid);
  EXPECT_EQ(info.get_TableId(), expected.nTableId);
  const cMpegHeaderInfo::cSnapshot snapshot = info.get_Snapshot();
  EXPECT_EQ(snapshot.nElementaryStreamPid, expected.nPid);
  EXPECT_EQ(snapshot.nTableId, expected.nTableId);
  EXPECT_EQ(snapshot.eKindOfType, expected.eKindOfType);
}

enum class eRaises { eNothing, eXml, eArgument, eFormat, eOverflow };

// The message part is checked for eXml and eArgument only; in an eFormat or eOverflow case it
// would be ignored.
struct cParseCase {
  const char* sName;
  std::string sDocument;
  eRaises eRaised;
  // The state after the parse, also when the parse throws.
  cState expected;
  // A text that the error message must contain.
  std::string sMessagePart = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// cParseCase. It makes a failure show the case name instead of the raw bytes of the struct.
void PrintTo(const cParseCase& c, std::ostream* pOut) { *pOut << c.sName; }

// Each case parses over a description holding ElementaryStream, PID 200 and table id 7.
const cState kPrevious{"ElementaryStream", 200, 7, eKind::eElementaryStream};

// Serves both TEST_F and TEST_P; GetParam may be called only in the latter.
class cMpegHeaderInfoTest : public ::testing::TestWithParam<cParseCase> {};

TEST_F(cMpegHeaderInfoTest, StartsEmpty) {
  cMpegHeaderInfo info;
  expectState(info, {nullptr, 0, 0, eKind::eNone});
}

TEST_P(cMpegHeaderInfoTest, Parse) {
  const cParseCase& c = GetParam();
  cMpegHeaderInfo info;
  // Two parses are needed to reach kPrevious. The table id is taken from a PrivateSection only, so
  // the first sets 7, and the second replaces type and PID (100 becomes 200) while 7 stays.
  info.set_MpegHeaderInfoString(document(R"(<PrivateSection PID="100" tableId="7"/>)"));
  info.set_MpegHeaderInfoString(document(R"(<ElementaryStream PID="200"/>)"));
  expectState(info, kPrevious);

  // Deferred in a lambda so that each branch below can run it under its own exception check.
  const auto parse = [&] { info.set_MpegHeaderInfoString(c.sDocument); };
  const auto expectMessage = [&](const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find(c.sMessagePart), std::string::npos) << error.what();
  };
  switch (c.eRaised) {
    case eRaises::eNothing:
      EXPECT_NO_THROW(parse());
      break;
    case eRaises::eXml:
      // Caught by hand because EXPECT_THROW gives no access to the message. ADD_FAILURE only
      // records the failure and goes on; an exception of another type leaves the test body, and
      // GoogleTest reports it.
      try {
        parse();
        ADD_FAILURE() << "no cXmlError";
      } catch (const cXmlError& error) {
        expectMessage(error);
      }
      break;
    case eRaises::eArgument:
      try {
        parse();
        ADD_FAILURE() << "no cArgumentError";
      } catch (const cArgumentError& error) {
        expectMessage(error);
      }
      break;
    case eRaises::eFormat:
      EXPECT_THROW(parse(), cFormatError);
      break;
    case eRaises::eOverflow:
      EXPECT_THROW(parse(), cOverflowError);
      break;
  }
  // Reached after a caught exception too. For example, PID 300 without a tableId raises
  // cFormatError, yet PrivateSection and 300 must be stored beside the old 7.
  expectState(info, c.expected);
}

// The PID limits are tested from both sides: 0 and 8191 pass, -1 and 8192 raise cArgumentError.
// 2147483648 does not fit in int32_t and raises cOverflowError instead. A table id of -1 is
// accepted, so the PID's range does not apply to it.
const cParseCase kParseCases[] = {
    {"PrivateSection", document(R"(<PrivateSection PID="8179" tableId="131"/>)"), eRaises::eNothing,
     {"PrivateSection", 8179, 131, eKind::ePrivateSection}},
    {"ElementaryStreamKeepsTableId", document(R"(<ElementaryStream PID="256" tableId="99"/>)"),
     eRaises::eNothing, {"ElementaryStream", 256, 7, eKind::eElementaryStream}},
    {"PreparedStreamExceptPid", document(R"(<PreparedStreamExceptPid PID="66"/>)"), eRaises::eNothing,
     {"PreparedStreamExceptPid", 66, 7, eKind::ePreparedStreamExceptPid}},
    {"BlanksAndSign", document(R"(<PrivateSection PID=" +8191 " tableId=" -1"/>)"), eRaises::eNothing,
     {"PrivateSection", 8191, -1, eKind::ePrivateSection}},
    {"PidZero", document(R"(<ElementaryStream PID="0"/>)"), eRaises::eNothing,
     {"ElementaryStream", 0, 7, eKind::eElementaryStream}},
    // Any name is stored; it is refused only when a packet is sent.
    {"UnknownNameStored", document(R"(<Teletext PID="5" tableId="1"/>)"), eRaises::eNothing,
     {"Teletext", 5, 7, eKind::eUnknown}},
    {"NamesAreCaseSensitive", document(R"(<privatesection PID="5" tableId="1"/>)"), eRaises::eNothing,
     {"privatesection", 5, 7, eKind::eUnknown}},
    {"WhitespaceBeforeElementIgnored", document("\n  <PrivateSection PID=\"9\" tableId=\"3\"/>\n"),
     eRaises::eNothing, {"PrivateSection", 9, 3, eKind::ePrivateSection}},
    {"LaterChildrenIgnored",
     document(R"(<ElementaryStream PID="300"/><PrivateSection PID="9" tableId="3"/>)"),
     eRaises::eNothing, {"ElementaryStream", 300, 7, eKind::eElementaryStream}},
    {"OtherElementsAroundTheChain",
     "<Root><Other/><ProgramStream><X/><PATEntry><PMT>"
     R"(<PrivateSection PID="12" tableId="4"/></PMT></PATEntry></ProgramStream></Root>)",
     eRaises::eNothing, {"PrivateSection", 12, 4, eKind::ePrivateSection}},
    // The first child node of PMT must be an element, or nothing changes.
    {"CommentFirst", document(R"(<!-- note --><PrivateSection PID="9" tableId="3"/>)"),
     eRaises::eNothing, kPrevious},
    {"ProcessingInstructionFirst", document(R"(<?pi x?><PrivateSection PID="9" tableId="3"/>)"),
     eRaises::eNothing, kPrevious},
    {"TextFirst", document(R"(text<PrivateSection PID="9" tableId="3"/>)"), eRaises::eNothing,
     kPrevious},
    {"CdataFirst", document(R"(<![CDATA[x]]><PrivateSection PID="9" tableId="3"/>)"),
     eRaises::eNothing, kPrevious},
    {"EmptyPmt", document(""), eRaises::eNothing, kPrevious},
    {"NotWellFormed", "<Root><ProgramStream>", eRaises::eXml, kPrevious, "offset"},
    {"EmptyText", "", eRaises::eXml, kPrevious, "offset"},
    {"NoProgramStream", "<Root><PATEntry><PMT><ElementaryStream PID=\"1\"/></PMT></PATEntry></Root>",
     eRaises::eArgument, kPrevious, "ProgramStream"},
    {"NoPATEntry", "<Root><ProgramStream><PMT><ElementaryStream PID=\"1\"/></PMT></ProgramStream></Root>",
     eRaises::eArgument, kPrevious, "PATEntry"},
    {"NoPMT", "<Root><ProgramStream><PATEntry/></ProgramStream></Root>", eRaises::eArgument,
     kPrevious, "PMT"},
    {"OnlyFirstProgramStreamCounts",
     "<Root><ProgramStream/><ProgramStream><PATEntry><PMT>"
     R"(<ElementaryStream PID="1"/></PMT></PATEntry></ProgramStream></Root>)",
     eRaises::eArgument, kPrevious, "PATEntry"},
    // A failed PID keeps the old PID and table id, but the new type is stored.
    {"PidMissing", document(R"(<PrivateSection tableId="3"/>)"), eRaises::eFormat,
     {"PrivateSection", 200, 7, eKind::ePrivateSection}},
    {"PidEmpty", document(R"(<PreparedStreamExceptPid PID=""/>)"), eRaises::eFormat,
     {"PreparedStreamExceptPid", 200, 7, eKind::ePreparedStreamExceptPid}},
    {"PidHexadecimal", document(R"(<PrivateSection PID="0x10" tableId="3"/>)"), eRaises::eFormat,
     {"PrivateSection", 200, 7, eKind::ePrivateSection}},
    {"PidOverflow", document(R"(<PrivateSection PID="2147483648" tableId="3"/>)"),
     eRaises::eOverflow, {"PrivateSection", 200, 7, eKind::ePrivateSection}},
    {"PidAbove8191", document(R"(<PrivateSection PID="8192" tableId="3"/>)"), eRaises::eArgument,
     {"PrivateSection", 200, 7, eKind::ePrivateSection}, "8192"},
    {"PidNegative", document(R"(<ElementaryStream PID="-1"/>)"), eRaises::eArgument,
     {"ElementaryStream", 200, 7, eKind::eElementaryStream}, "-1"},
    // A failed table id keeps the old table id; the new type and PID are stored.
    {"TableIdMissing", document(R"(<PrivateSection PID="300"/>)"), eRaises::eFormat,
     {"PrivateSection", 300, 7, eKind::ePrivateSection}},
    {"TableIdNotDecimal", document(R"(<PrivateSection PID="300" tableId="1a"/>)"), eRaises::eFormat,
     {"PrivateSection", 300, 7, eKind::ePrivateSection}},
    {"TableIdOverflow", document(R"(<PrivateSection PID="300" tableId="-2147483649"/>)"),
     eRaises::eOverflow, {"PrivateSection", 300, 7, eKind::ePrivateSection}},
};

// The case name becomes part of the test name, so each sName must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, cMpegHeaderInfoTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer
