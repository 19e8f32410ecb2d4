// The wire contract: each struct's JSON has exactly the fields its list declares (the list the
// page's contract test reads), the nullable fields are null while unset and the later features'
// fields absent, and the texts of names and times are the record's.
#include <gtest/gtest.h>

#include <set>

#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {
namespace {

constexpr tUtcTime kDue{std::chrono::sys_days{std::chrono::year{2024} / std::chrono::April / 24} +
                        std::chrono::hours(11) + std::chrono::minutes(33) + std::chrono::seconds(20)};
// 1.234 s after kDue, which is 11:33:21.234, so due and sent times cannot be swapped unnoticed.
constexpr tUtcTime kSent = kDue + std::chrono::milliseconds(1234);

// A set, so the order in which a struct lists its fields does not matter to the comparison.
template <typename tStruct>
std::set<std::string> declared() {
  return {tStruct::smk_asFields.begin(), tStruct::smk_asFields.end()};
}

// Takes the top-level keys only; nested objects such as the last module have cases of their own in
// the table.
std::set<std::string> keysOf(const nlohmann::json& json) {
  std::set<std::string> asKeys;
  for (const auto& [sKey, value] : json.items()) asKeys.insert(sKey);
  return asKeys;
}

// Gives every optional member a value, because an unset one may leave its key out of the JSON. The
// values go by position, so they must follow the order of the struct's members.
cChannelStatus fullStatus() {
  cChannelStatus status{"news", eBackend::eVbi, 3, 7, 42, cLastModule{9, eModuleKind_FREEZE_CLOCK,
                        eTriggerType_PAUSE_PRODUCTION, kDue, kSent}, "udp://239.1.1.1:5000", 2, "disk full", true,
                        "a", 4, true, cLinkStats{1.5, 3, 1}, cLinkStats{}, "lost",
                        cScheduleStatus{"manual", "e-1", false, "e-2", kDue}};
  return status;
}

struct cFieldsCase {
  const char* sName;
  // Plain function pointers, which lambdas without captures convert to; the JSON and the field set
  // are built only when the test calls them.
  nlohmann::json (*make)();
  std::set<std::string> (*fields)();
};

void PrintTo(const cFieldsCase& fieldsCase, std::ostream* pOut) { *pOut << fieldsCase.sName; }

// A status event is the whole status with "type" and "channel" added beside its fields, so its set
// is derived from the status's list and follows it when that changes.
std::set<std::string> statusEventFields() {
  std::set<std::string> asFields = declared<cChannelStatus>();
  asFields.insert({"type", "channel"});
  return asFields;
}

// Most events are wrapped in tWireEvent before conversion, to test the JSON of the event as a
// whole. Where a part of fullStatus() is taken, the temporary status lives until the JSON has been
// built from it.
const cFieldsCase kFieldsCases[] = {
    {"Status", [] { return nlohmann::json(fullStatus()); }, declared<cChannelStatus>},
    {"LastModule", [] { return nlohmann::json(*fullStatus().lastModule); }, declared<cLastModule>},
    {"LinkStats", [] { return nlohmann::json(cLinkStats{}); }, declared<cLinkStats>},
    {"ScheduleStatus", [] { return nlohmann::json(*fullStatus().schedule); }, declared<cScheduleStatus>},
    {"StatusEvent", [] { return nlohmann::json(tWireEvent(cStatusEvent{fullStatus()})); }, statusEventFields},
    {"ModuleEvent",
     [] { return nlohmann::json(tWireEvent(cModuleEvent{cWireName("news"), 1, 2, eModuleKind_DATA, eTriggerType_TICK,
                                                        kDue, kSent, true, cWireName("b")})); },
     declared<cModuleEvent>},
    {"StateEvent", [] { return nlohmann::json(tWireEvent(cStateEvent{cWireName("news"), 1, 2})); }, declared<cStateEvent>},
    {"EndedEvent", [] { return nlohmann::json(tWireEvent(cEndedEvent{cWireName("news"), 1, ePlayEnd_FAILED, "x"})); },
     declared<cEndedEvent>},
    {"LostEvent", [] { return nlohmann::json(cLostEvent{5}); }, declared<cLostEvent>},
    {"OwnerEvent", [] { return nlohmann::json(tWireEvent(cOwnerEvent{cWireName("news"), cWireName("b"), 3})); },
     declared<cOwnerEvent>},
    {"ScheduleEvent",
     [] { return nlohmann::json(tWireEvent(cScheduleEvent{cWireName("news"), "e-1", eScheduleWhat::eSkipped})); },
     declared<cScheduleEvent>},
    {"AsRunEntry",
     [] { return nlohmann::json(cAsRunEntry{cAsRunRecord{1, "news", 2, 3, "DATA", "NONE", "d", "s", false}, "a", 4}); },
     declared<cAsRunEntry>},
    {"ChannelList", [] { return nlohmann::json(cChannelList{{fullStatus()}}); }, declared<cChannelList>},
    {"AsRunList", [] { return nlohmann::json(cAsRunList{}); }, declared<cAsRunList>},
};

class wireFieldsTest : public testing::TestWithParam<cFieldsCase> {};

TEST_P(wireFieldsTest, AValueWithEverythingSetHasExactlyTheDeclaredFields) {
  // Comparing sets for equality catches both a declared field that is never written and a written
  // field that is not declared.
  EXPECT_EQ(keysOf(GetParam().make()), GetParam().fields());
}

// The name becomes part of the test's name, so each sName must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Types, wireFieldsTest, testing::ValuesIn(kFieldsCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST(wireTest, AStatusWithNothingSetHasNullsForWhatItLacksAndNoFieldsOfLaterFeatures) {
  cChannelStatus status;
  status.sName = "news";
  const nlohmann::json json = status;
  // JSON objects compare by content, not key order. A null field must be present as null, and a
  // key beyond those listed, such as one for the schedule, fails the test.
  EXPECT_EQ(json, nlohmann::json::parse(R"({"name": "news", "backend": "mpeg", "state": "STOPPED", "playtime": null,
      "modules_on_air": 0, "last_module": null, "output": "", "send_errors": 0, "failure": null,
      "live_paused": false})"));
}

TEST(wireTest, AModuleEventNamesItsKindTriggerAndTimesAsTheRecordDoes) {
  const cModuleEvent event{cWireName("news"), 7, 12, eModuleKind_LIVE_PAUSE, eTriggerType_PAUSE_PRODUCTION,
                           kDue, kSent, false, std::nullopt};
  // Compares the exact text. The keys stand in alphabetical order because nlohmann::json keeps
  // objects sorted, which puts "type" last; the final member, unset here, leaves no key at all.
  EXPECT_EQ(wireText(tWireEvent(event)),
            R"({"channel":"news","due_utc":"2024-04-24T11:33:20.000Z","kind":"LIVE_PAUSE","live_data":false,)"
            R"("module":12,"playtime":7,"sent_utc":"2024-04-24T11:33:21.234Z","trigger":"PAUSE_PRODUCTION",)"
            R"("type":"module"})");
  EXPECT_EQ(eventType(event), "module");
  EXPECT_EQ(eventChannel(event), "news");
}

TEST(wireTest, AnEndThatDidNotFailHasANullFailure) {
  // Unlike the module event's unset last member, an unset failure stays in the JSON as null, so a
  // reader can tell a normal end by its value.
  const nlohmann::json json = cEndedEvent{cWireName("news"), 1, ePlayEnd_END_OF_DATA, std::nullopt};
  EXPECT_TRUE(json["failure"].is_null());
  EXPECT_EQ(json["end"], "END_OF_DATA");
}

TEST(wireTest, TextThatIsNoUtf8IsReplacedNotRefused) {
  // Replacing the byte with U+FFFD matters because nlohmann::json by default throws when it dumps
  // invalid UTF-8, and the error text itself would then be lost.
  EXPECT_EQ(errorText("bad \xff file"), "{\"error\":\"bad \xEF\xBF\xBD file\"}");
}

TEST(wireTest, ANameLongerThanANameMayBeIsCut) {
  // 40 characters are cut to the first 32; a shorter name, as below, comes back unchanged with no
  // padding.
  EXPECT_EQ(cWireName(std::string(40, 'a')).get(), std::string(32, 'a'));
  EXPECT_EQ(cWireName("news").get(), "news");
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Serve
