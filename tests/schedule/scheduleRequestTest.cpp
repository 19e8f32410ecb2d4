/*
 * Checks how a schedule request, as JSON or CSV text, becomes a list of entries or is refused with
 * one exact message. The readers get their surroundings through a context of callbacks, so these
 * tests need no files, database or clock: the fixture answers for the content, the entry already
 * kept and the current time. Two tables of bad requests drive the refusal tests, one for each
 * form, and two further tests pin what is accepted and that both forms yield equal entries. The
 * expected times in the tables follow from the fixture's module counts at 2 s a module, so
 * changing a count there shifts planned ends here.
 */
#include <gtest/gtest.h>

#include <map>

#include "tools/streamer/schedule/scheduleRequest.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Testing {
namespace {

using Tool::Schedule::cScheduleBreak;
using Tool::Schedule::cScheduleContext;
using Tool::Schedule::cScheduleEntry;
using Tool::Schedule::cScheduleError;
using Tool::Schedule::eEntryState;
using Tool::Schedule::eStartMode;
using Tool::Schedule::parseInstant;
using Tool::Schedule::readScheduleCsv;
using Tool::Schedule::readScheduleJson;

// Precondition: the text parses, as the optional is dereferenced without a test.
tUtcTime utc(const char* sText) { return *parseInstant(sText); }

// A channel at 2026-12-24T08:00Z whose content root holds "news" (900 modules: 30 minutes),
// "promo" (15 modules: 30 s) and "broken", which does not cue; the entry kept before any request
// is "kept", a hard play from 07:50 to 08:20 (900 modules) that is on air.
class ScheduleRequestTest : public testing::Test {
protected:
  // The callbacks capture this and read m_kept when they are called, so it may be filled in after
  // them, and a test may change it before reading a request. The context must not be used after
  // the fixture is gone.
  ScheduleRequestTest() {
    m_context.dtNow = utc("2026-12-24T08:00:00Z");
    // No value means the directory is accepted; a text is the reason, which the reader puts after
    // "dir: ". The refused "/elsewhere/news" contains "news" and would cue, so its refusal can
    // come only from this check.
    m_context.checkDir = [](const std::string& sDir) -> std::optional<std::string> {
      if (sDir.starts_with("/elsewhere")) return "dir lies outside the content root";
      return std::nullopt;
    };
    // A number is the count of modules, a text the reason the content does not cue. Matching
    // "news" anywhere lets names such as " news " and one with quotes and a comma cue as well,
    // which the comparison of JSON and CSV relies on. The playtime is ignored, so the reason says
    // 7 whatever was asked.
    m_context.cueContent = [this](const std::string& sDir, int32_t) -> std::variant<int64_t, std::string> {
      // Counted by directory alone, so two playtimes of one directory add up under the same key.
      ++m_cues[sDir];
      if (sDir.find("news") != std::string::npos) return int64_t{900};
      if (sDir == "promo") return int64_t{15};
      // Cueing succeeds here with nothing to play, which leaves it to the reader to refuse the
      // entry.
      if (sDir == "empty") return int64_t{0};
      return std::string("playtime 7: the data file is missing");
    };
    // Strictly before: asked for 07:50:00 itself it finds nothing, asked for 07:50:00.001 or later
    // it gives the kept entry. The reader needs it to test a soft first entry against the play
    // that precedes the request.
    m_context.entryBefore = [this](tUtcTime dtBefore) -> std::optional<cScheduleEntry> {
      if (dtBefore <= m_kept.dtStart) return std::nullopt;
      return m_kept;
    };
    // Gives the start of the stored entry with this id. "kept" starts before now, so its id stays
    // taken; "later" starts at 20:00, after the first start of the request that reuses it, and is
    // therefore replaced.
    m_context.entryStartOfId = [this](const std::string& sId) -> std::optional<tUtcTime> {
      if (sId == m_kept.sId) return m_kept.dtStart;
      if (sId == "later") return utc("2026-12-24T20:00:00Z");
      return std::nullopt;
    };
    m_kept.sId = "kept";
    m_kept.dtStart = utc("2026-12-24T07:50:00Z");
    m_kept.sDir = "news";
    m_kept.nPlaytime = 7;
    // 900 modules of 2 s last 30 minutes, so from 07:50 the planned end is 08:20, the instant a
    // soft first entry must not precede.
    m_kept.nModules = 900;
    m_kept.eState = eEntryState::STARTED;
    m_kept.dtStarted = m_kept.dtStart;
  }

  cScheduleContext m_context;
  cScheduleEntry m_kept;
  std::map<std::string, int> m_cues;
};

// One bad JSON body and the message it must give. A null sError marks the body that does not
// parse, where only the prefix is compared because the rest is the JSON parser's own wording.
struct cRefusal {
  const char* sName;
  const char* sBody;
  const char* sError;  // the whole message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const cRefusal& refusal, std::ostream* pOut) { *pOut << refusal.sName; }

// Each entry is {"start", "start_mode", "dir", "playtime"} at least; the first fine one is this.
#define OK_ENTRY R"({"id": "a", "start": "2026-12-24T09:00:00.000Z", "start_mode": "hard", "dir": "news", "playtime": 7})"

// Rows aim at one rule each, so the rest of the body should be fine up to the point of the error,
// or an earlier check answers instead. Limits are tested at their first wrong value: 2147483648
// for a playtime, 86400001 for a break, 07:59:59.999 for a start when now is 08:00. For the break
// at 30000, promo's 15 modules of 2 s end at 30000 ms, so the position is already outside. In
// SoftOverlapsABreak, 30 minutes of news plus a 2 minute break put the end at 09:32, which makes
// 09:31 too early.
const cRefusal kRefusals[] = {
    {"NotJson", "{\"entries\": [", nullptr},
    {"NotAnObject", "[]", "the body must be an object: {\"entries\": [...]}"},
    {"UnknownTopKey", R"({"entries": [], "channel": "news"})", "unknown key \"channel\""},
    {"NoEntries", R"({})", "entries: must be an array of entries"},
    {"EntriesNotArray", R"({"entries": {}})", "entries: must be an array of entries"},
    {"EmptyEntries", R"({"entries": []})", "entries: must hold at least one entry"},
    {"EntryNotObject", R"({"entries": [)" OK_ENTRY R"(, 7]})", "entries[1]: must be an object"},
    {"UnknownKey",
     R"({"entries": [{"id": "x", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "start_local": "2026-12-24T10:00:00+01:00"}]})",
     "entries[0] (id \"x\"): unknown key \"start_local\""},
    {"IdNotString", R"({"entries": [{"id": 5, "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0]: id: must be a string"},
    {"IdWithSlash", R"({"entries": [{"id": "a/b", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"a/b\"): id: must be 1-64 of letters, digits and - _ . : @ +"},
    {"IdEmpty", R"({"entries": [{"id": "", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"\"): id: must be 1-64 of letters, digits and - _ . : @ +"},
    {"NoStart", R"({"entries": [{"start_mode": "hard", "dir": "news", "playtime": 7}]})", "entries[0]: start: missing"},
    {"StartNotString", R"({"entries": [{"start": 1766566800000, "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0]: start: must be a string"},
    {"StartWithoutOffset", R"({"entries": [{"id": "x", "start": "2026-12-24T09:00:00.000", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"x\"): start: must be an ISO 8601 instant with Z or an offset, e.g. 2026-12-24T09:00:00.000Z or "
     "2026-12-24T10:00:00.000+01:00"},
    {"NoStartMode", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "dir": "news", "playtime": 7}]})",
     "entries[0]: start_mode: missing"},
    {"BadStartMode", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "Hard", "dir": "news", "playtime": 7}]})",
     "entries[0]: start_mode: must be \"hard\" or \"soft\""},
    {"NoDir", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "playtime": 7}]})", "entries[0]: dir: missing"},
    {"EmptyDir", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "", "playtime": 7}]})",
     "entries[0]: dir: must not be empty"},
    {"DirOutsideRoot", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "/elsewhere/news", "playtime": 7}]})",
     "entries[0]: dir: dir lies outside the content root"},
    {"NoPlaytime", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news"}]})",
     "entries[0]: playtime: missing"},
    {"PlaytimeAsText", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": "7"}]})",
     "entries[0]: playtime: must be an integer from -2147483648 to 2147483647"},
    {"PlaytimeFraction", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7.5}]})",
     "entries[0]: playtime: must be an integer from -2147483648 to 2147483647"},
    {"PlaytimeBeyondInt32", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 2147483648}]})",
     "entries[0]: playtime: must be an integer from -2147483648 to 2147483647"},
    {"BreaksNotArray", R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": 60}]})",
     "entries[0]: breaks: must be an array of {\"at_ms\": N, \"ms\": N}"},
    {"BreakUnknownKey",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": 1, "ms": 2, "s": 3}]}]})",
     "entries[0]: breaks[0]: unknown key \"s\""},
    {"BreakWithoutMs",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": 1}]}]})",
     "entries[0]: breaks[0].ms: missing"},
    {"BreakNegative",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": -1, "ms": 2}]}]})",
     "entries[0]: breaks[0].at_ms: must be an integer from 0 to 86400000"},
    {"BreakLongerThanADay",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": 0, "ms": 86400001}]}]})",
     "entries[0]: breaks[0].ms: must be an integer from 0 to 86400000"},
    {"BreaksOutOfOrder",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": 60000, "ms": 1}, {"at_ms": 60000, "ms": 1}]}]})",
     "entries[0]: breaks[1].at_ms: must come after breaks[0] at 60000 ms"},
    {"BreakBeyondContent",
     R"({"entries": [{"start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "promo", "playtime": 7, "breaks": [{"at_ms": 30000, "ms": 1}]}]})",
     "entries[0]: breaks[0].at_ms: 30000 lies at or beyond the end of the content (15 modules, 30000 ms)"},
    {"SameInstant", R"({"entries": [)" OK_ENTRY R"(, {"id": "b", "start": "2026-12-24T10:00:00+01:00", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[1] (id \"b\"): start: at the same instant as entries[0]"},
    {"OutOfOrder", R"({"entries": [)" OK_ENTRY R"(, {"id": "b", "start": "2026-12-24T08:59:59.999Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[1] (id \"b\"): start: out of order, before the start of entries[0] (2026-12-24T09:00:00.000Z)"},
    {"InThePast", R"({"entries": [{"id": "x", "start": "2026-12-24T07:59:59.999Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"x\"): start: lies in the past (now is 2026-12-24T08:00:00.000Z)"},
    {"DoesNotCue", R"({"entries": [)" OK_ENTRY R"(, {"id": "b", "start": "2026-12-24T10:00:00Z", "start_mode": "hard", "dir": "broken", "playtime": 7}]})",
     "entries[1] (id \"b\"): content does not cue: playtime 7: the data file is missing"},
    {"NoModules", R"({"entries": [{"id": "x", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "empty", "playtime": 7}]})",
     "entries[0] (id \"x\"): content does not cue: it holds no module"},
    // news lasts 30 minutes, and a break adds its length
    {"SoftOverlapsTheOneBefore",
     R"({"entries": [)" OK_ENTRY R"(, {"id": "b", "start": "2026-12-24T09:29:59.999Z", "start_mode": "soft", "dir": "news", "playtime": 7}]})",
     "entries[1] (id \"b\"): start: a soft start must not lie before the planned end of entries[0] (2026-12-24T09:30:00.000Z)"},
    {"SoftOverlapsABreak",
     R"({"entries": [{"id": "a", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7, "breaks": [{"at_ms": 600000, "ms": 120000}]},)"
     R"( {"id": "b", "start": "2026-12-24T09:31:00Z", "start_mode": "soft", "dir": "news", "playtime": 7}]})",
     "entries[1] (id \"b\"): start: a soft start must not lie before the planned end of entries[0] (2026-12-24T09:32:00.000Z)"},
    {"SoftOverlapsTheKeptEntry", R"({"entries": [{"id": "x", "start": "2026-12-24T08:15:00Z", "start_mode": "soft", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"x\"): start: a soft start must not lie before the planned end of the entry \"kept\" before it "
     "(2026-12-24T08:20:00.000Z)"},
    {"DuplicateId", R"({"entries": [)" OK_ENTRY R"(, {"id": "a", "start": "2026-12-24T10:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[1] (id \"a\"): id: \"a\" is also the id of entries[0]"},
    {"IdOfAKeptEntry", R"({"entries": [{"id": "kept", "start": "2026-12-24T09:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 7}]})",
     "entries[0] (id \"kept\"): id: \"kept\" already names the entry at 2026-12-24T07:50:00.000Z"},
    // the first problem refuses the request, though a later entry is wrong too
    {"FirstProblemFirst",
     R"({"entries": [{"id": "x", "start": "2026-12-24T09:00:00Z", "start_mode": "soft", "dir": "broken", "playtime": 7}, 7]})",
     "entries[0] (id \"x\"): content does not cue: playtime 7: the data file is missing"},
};

// Joins the fixture's context with a table row as the parameter, so each row runs with a freshly
// built context.
class ScheduleRefusalTest : public ScheduleRequestTest, public testing::WithParamInterface<cRefusal> {};

// Reading has to throw cScheduleError; an exception of another type is not caught here and fails
// the case.
TEST_P(ScheduleRefusalTest, RefusesTheWholeRequestNamingTheEntry) {
  try {
    readScheduleJson(GetParam().sBody, m_context);
    FAIL() << "accepted";
  } catch (const cScheduleError& error) {
    const std::string sMessage = error.what();
    // The message is held as std::string, so this compares the text and not two pointers.
    if (GetParam().sError) EXPECT_EQ(sMessage, GetParam().sError);
    else EXPECT_TRUE(sMessage.starts_with("the body is not JSON: ")) << sMessage;
    // A refusal must fit on one line, including the case that carries the JSON parser's text.
    EXPECT_EQ(sMessage.find('\n'), std::string::npos) << sMessage;
  }
}

// The row names become part of the test names, so they must be unique within the table and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Checks, ScheduleRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.sName); });

// What the checks let through, each as the rule has it.
TEST_F(ScheduleRequestTest, AcceptsWhatTheRulesAllow) {
  // The entries are chained to sit on the limits. The first starts at now, while the kept play
  // still runs until 08:20, which a hard start may do. The second cuts it at 08:10 and is planned
  // to end at 08:40, exactly where the soft one starts, 09:40+01:00 being 08:40Z. Its breaks take
  // the smallest and largest values allowed, and 29999 is the last millisecond of promo's 30000.
  // The fourth cuts into its day-long break.
  const auto aEntries = readScheduleJson(R"({"entries": [
      {"start": "2026-12-24T08:00:00.000Z", "start_mode": "hard", "dir": "news", "playtime": 7},
      {"id": "cut", "start": "2026-12-24T08:10:00.000+00:00", "start_mode": "hard", "dir": "news", "playtime": 7},
      {"id": "soft-on-the-end", "start": "2026-12-24T09:40:00.000+01:00", "start_mode": "soft", "dir": "promo", "playtime": -1,
       "breaks": [{"at_ms": 0, "ms": 0}, {"at_ms": 29999, "ms": 86400000}]},
      {"id": "later", "start": "2026-12-24T21:00:00Z", "start_mode": "hard", "dir": "news", "playtime": 2147483647}]})",
                                         m_context);
  // Fatal on a mismatch, since the lines below index up to the fourth entry.
  ASSERT_EQ(aEntries.size(), 4u);
  // now itself is not the past; a hard start may lie inside the one before and cuts it there
  EXPECT_EQ(aEntries[0].sId, "20261224T080000.000Z");
  EXPECT_EQ(aEntries[0].dtStart, m_context.dtNow);
  // The count comes from the cue callback, not from the request, which has no key for it.
  EXPECT_EQ(aEntries[0].nModules, 900);
  EXPECT_EQ(aEntries[1].eMode, eStartMode::HARD);
  // a soft start exactly at the planned end of the one before
  EXPECT_EQ(aEntries[2].dtStart, utc("2026-12-24T08:40:00Z"));
  // A break of no length at position 0 is kept as written, not dropped.
  EXPECT_EQ(aEntries[2].aBreaks, (std::vector<cScheduleBreak>{{0, 0}, {29999, 86400000}}));
  // Content plus breaks: 15 modules of 2 s make 30000 ms, the first break adds 0 and the second a
  // whole day.
  EXPECT_EQ(aEntries[2].PlannedLength(), std::chrono::milliseconds(30000 + 86400000));
  EXPECT_EQ(aEntries[2].nPlaytime, -1);
  // an id an entry after the first start has: that entry is replaced, its id free again
  EXPECT_EQ(aEntries[3].sId, "later");
  // The state is the reader's to set: a request cannot name it, and an accepted entry starts out
  // as planned.
  for (const cScheduleEntry& entry : aEntries) EXPECT_EQ(entry.eState, eEntryState::PLANNED);
  // each content (directory and playtime) is cued once, however often it is scheduled
  EXPECT_EQ(m_cues, (std::map<std::string, int>{{"news", 2}, {"promo", 1}}));
}

// A schedule from the traffic system, in both forms: quoted fields, a break list, an empty id
// (given by the service), columns in another order, CR LF and a byte-order mark.
TEST_F(ScheduleRequestTest, JsonAndCsvOfOneScheduleGiveTheSameEntries) {
  // The second entry is soft and tests the planned end with two breaks: 09:00 plus 30 minutes of
  // news, 2 minutes and 1 minute is 09:33, and its start 10:33+01:00 is that same instant. A
  // longer break in the first entry would make the schedule refused.
  const char* const sJson = R"({"entries": [
      {"id": "morning", "start": "2026-12-24T09:00:00.000Z", "start_mode": "hard", "dir": "news, late \"edition\"", "playtime": 7,
       "breaks": [{"at_ms": 600000, "ms": 120000}, {"at_ms": 1500000, "ms": 60000}]},
      {"start": "2026-12-24T10:33:00.000+01:00", "start_mode": "soft", "dir": "promo", "playtime": 8},
      {"id": "noon", "start": "2026-12-24T12:00:00Z", "start_mode": "hard", "dir": " news ", "playtime": 9}]})";
  // The same schedule with what CSV allows: id in second place, doubled quotes inside a quoted
  // field, and needless quotes around noon. A break is at_ms:ms, with a semicolon between two of
  // them, and an empty breaks field means none.
  const std::string sCsv =
      "\xEF\xBB\xBF"
      "start,id,start_mode,dir,playtime,breaks\r\n"
      "2026-12-24T09:00:00.000Z,morning,hard,\"news, late \"\"edition\"\"\",7,600000:120000;1500000:60000\r\n"
      "2026-12-24T10:33:00.000+01:00,,soft,promo,8,\r\n"
      "2026-12-24T12:00:00Z,\"noon\",hard,\" news \",9,\r\n";
  const auto aFromJson = readScheduleJson(sJson, m_context);
  // Equality alone would also hold if both readers erred alike, so the lines after it pin some
  // values on their own.
  EXPECT_EQ(readScheduleCsv(sCsv, m_context), aFromJson);
  ASSERT_EQ(aFromJson.size(), 3u);
  EXPECT_EQ(aFromJson[0].aBreaks.size(), 2u);
  EXPECT_EQ(aFromJson[0].sDir, "news, late \"edition\"");
  // The id is formed from the UTC instant, not from the local 10:33 that the request wrote.
  EXPECT_EQ(aFromJson[1].sId, "20261224T093300.000Z");
  // Spaces at the ends of a directory name are part of it and survive in both forms.
  EXPECT_EQ(aFromJson[2].sDir, " news ");
}

// Like cRefusal, but each row gives the whole message, so there is no null case to handle.
struct cCsvRefusal {
  const char* sName;
  const char* sCsv;
  const char* sError;
};

// Shows a failing row by its name, as the overload for cRefusal does.
void PrintTo(const cCsvRefusal& refusal, std::ostream* pOut) { *pOut << refusal.sName; }

const cCsvRefusal kCsvRefusals[] = {
    {"Empty", "", "line 1: the header line id,start,start_mode,dir,playtime,breaks is missing"},
    {"NoHeader", "a,2026-12-24T09:00:00Z,hard,news,7,\n", "line 1: unknown column \"a\" (the columns are id,start,start_mode,dir,playtime,breaks)"},
    {"ColumnTwice", "id,start,id\n", "line 1: the column \"id\" comes twice"},
    {"FieldCount", "id,start,start_mode,dir,playtime,breaks\nx,2026-12-24T09:00:00Z,hard,news,7\n",
     "line 2: 5 fields where the header names 6"},
    {"OpenQuote", "id,start,start_mode,dir,playtime,breaks\n\"x,2026-12-24T09:00:00Z,hard,news,7,\n",
     "line 2: a quoted field is not closed"},
    {"TextAfterQuote", "id,start,start_mode,dir,playtime,breaks\n\"x\"y,2026-12-24T09:00:00Z,hard,news,7,\n",
     "line 2: text after a closing quote"},
    {"BadBreaks", "id,start,start_mode,dir,playtime,breaks\nx,2026-12-24T09:00:00Z,hard,news,7,600000-120000\n",
     "line 2: entries[0] (id \"x\"): breaks: must be at_ms:ms;at_ms:ms, e.g. 600000:120000;1500000:120000"},
    {"BreaksTrailingSemicolon", "id,start,start_mode,dir,playtime,breaks\nx,2026-12-24T09:00:00Z,hard,news,7,1:2;\n",
     "line 2: entries[0] (id \"x\"): breaks: must be at_ms:ms;at_ms:ms, e.g. 600000:120000;1500000:120000"},
    // the body's checks, with the line: a quoted line end counts
    {"QuotedLineEndInId", "id,start,start_mode,dir,playtime,breaks\n\"x\ny\",2026-12-24T09:00:00Z,hard,news,seven,\n",
     "line 2: entries[0] (id \"x\\ny\"): id: must be 1-64 of letters, digits and - _ . : @ +"},
    {"LineOfTheSecondEntry",
     "id,start,start_mode,dir,playtime\na,2026-12-24T09:00:00Z,hard,news,7\n\nb,2026-12-24T10:00:00Z,hard,news,seven\n",
     "line 4: entries[1] (id \"b\"): playtime: must be an integer from -2147483648 to 2147483647"},
    {"NoStartColumn", "id,start_mode,dir,playtime\na,hard,news,7\n", "line 2: entries[0] (id \"a\"): start: missing"},
    {"HeaderOnly", "id,start,start_mode,dir,playtime,breaks\r\n", "entries: must hold at least one entry"},
};

// Uses the same context as the JSON cases, since the checks behind both readers are expected to
// answer alike.
class ScheduleCsvRefusalTest : public ScheduleRequestTest, public testing::WithParamInterface<cCsvRefusal> {};

TEST_P(ScheduleCsvRefusalTest, RefusesNamingTheLine) {
  try {
    // Errors in the CSV form itself, such as an open quote, give the line alone; those of an
    // entry's values give the line and then the entry.
    readScheduleCsv(GetParam().sCsv, m_context);
    FAIL() << "accepted";
  } catch (const cScheduleError& error) {
    // Converted to std::string because comparing two character pointers would compare addresses.
    EXPECT_EQ(std::string(error.what()), GetParam().sError);
  }
}

// The prefix Checks is used for the JSON cases as well; the differing fixture class keeps the full
// test names apart.
INSTANTIATE_TEST_SUITE_P(Checks, ScheduleCsvRefusalTest, testing::ValuesIn(kCsvRefusals),
                         [](const auto& info) { return std::string(info.param.sName); });

}  // namespace
}  // namespace Brenlow::Streamer::Testing
