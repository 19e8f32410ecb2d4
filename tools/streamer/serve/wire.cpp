/*
 * Turns the typed status, event and answer structs into JSON objects, and those objects into the
 * text that is sent. An event held in the variant is visited, filled in by the to_json of its own
 * type and can then be serialised by wireText; lists reach their elements' to_json through
 * push_back. A conversion starts from a fresh object, so whatever the target held before is lost,
 * and no state is kept between calls. wireContract describes the same shapes as lists of key
 * names, most of them taken from the structs' smk_asFields.
 */
#include "tools/streamer/serve/wire.h"

#include <algorithm>

#include "tools/streamer/common/utcTimeText.h"
#include "tools/streamer/schedule/reconcile.h"
#include "tools/streamer/schedule/scheduleJson.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

using nlohmann::json;

// Creates the key with a null value when it is missing and returns a reference to it, so assigning
// to the result either adds the key or overwrites it.
json& at(json& object, std::string_view sKey) { return object[std::string(sKey)]; }

// For keys that must be present: an empty optional becomes null, while one holding 0 gives 0.
template <typename tValue>
json orNull(const std::optional<tValue>& value) {
  return value ? json(*value) : json();
}

// For keys that may be missing: an empty optional adds nothing, but one holding false or 0 is
// still written, since the test is on the optional and not on its value.
template <typename tValue>
void putIfSet(json& object, std::string_view sKey, const std::optional<tValue>& value) {
  if (value) at(object, sKey) = *value;
}

std::string_view stateName(int32_t nState) noexcept {
  return cStreamer::streamStateText(static_cast<cStreamer::eStreamerStreamState>(nState));
}

// The argument serves only to deduce tEvent; the text comes from the static smk_sType, so a new
// event struct needs that member.
template <typename tEvent>
json typed(const tEvent&) {
  json object = json::object();
  at(object, Field::kType) = tEvent::smk_sType;
  return object;
}

// Keeps the order of smk_asFields. The list is not derived from to_json, so a key added to a
// conversion must be added there too before the contract shows it. Optional keys are listed even
// though a given object may lack them.
template <typename tStruct>
json fieldList() {
  json aFields = json::array();
  for (const std::string_view sField : tStruct::smk_asFields) aFields.push_back(sField);
  return aFields;
}

}  // namespace

// The length is clamped as a size_t before it is narrowed: 300 characters give 32, where narrowing
// first would give 300 - 256 = 44 and run past the array. No terminating zero is stored for a full
// name, so the text must be read with m_nLength, as get() does.
cWireName::cWireName(std::string_view sName) noexcept
    : m_nLength(static_cast<uint8_t>(std::min(sName.size(), smk_nMaxLength))) {
  std::copy_n(sName.begin(), m_nLength, m_acName.begin());
}

std::string_view scheduleWhatName(eScheduleWhat eWhat) noexcept {
  switch (eWhat) {
    case eScheduleWhat::eStarted: return "started";
    case eScheduleWhat::eEnded: return "ended";
    case eScheduleWhat::eSkipped: return "skipped";
    case eScheduleWhat::eRefused: return "refused";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

void to_json(json& object, const cLinkStats& stats) {
  object = json::object();
  at(object, Field::kRttMs) = stats.dRttMs;
  at(object, Field::kRetransmitted) = stats.nRetransmitted;
  at(object, Field::kDropped) = stats.nDropped;
}

void to_json(json& object, const cLastModule& module) {
  object = json::object();
  at(object, Field::kModule) = module.nModule;
  at(object, Field::kKind) = moduleKindName(module.eKind);
  at(object, Field::kTrigger) = triggerTypeName(module.eTrigger);
  at(object, Field::kDueUtc) = utcTimeText(module.dtDue);
  at(object, Field::kSentUtc) = utcTimeText(module.dtSent);
}

void to_json(json& object, const cScheduleStatus& status) {
  object = json::object();
  at(object, Field::kMode) = status.sMode;
  at(object, Field::kOnAir) = orNull(status.sOnAir);
  at(object, Field::kFiller) = status.bFiller;
  at(object, Field::kNext) = orNull(status.sNext);
  // The time has to become text first, so orNull, which stores the optional's own value, does not
  // fit here.
  at(object, Field::kNextStart) = status.dtNextStart ? json(utcTimeText(*status.dtNextStart)) : json();
}

// The backend and the state go out as names, not numbers. on_air is a bool at this level, while
// the nested schedule object uses the same key for text or null.
void to_json(json& object, const cChannelStatus& status) {
  object = json::object();
  at(object, Field::kName) = status.sName;
  at(object, Field::kBackend) = backendName(status.eKind);
  at(object, Field::kState) = stateName(status.nState);
  at(object, Field::kPlaytime) = orNull(status.nPlaytime);
  at(object, Field::kModulesOnAir) = status.nModulesOnAir;
  at(object, Field::kLastModule) = orNull(status.lastModule);
  at(object, Field::kOutput) = status.sOutput;
  at(object, Field::kSendErrors) = status.nSendErrors;
  at(object, Field::kFailure) = orNull(status.sFailure);
  at(object, Field::kLivePaused) = status.bLivePaused;
  putIfSet(object, Field::kOwner, status.sOwner);
  putIfSet(object, Field::kEpoch, status.nEpoch);
  putIfSet(object, Field::kOnAir, status.bOnAir);
  putIfSet(object, Field::kSrt, status.srt);
  putIfSet(object, Field::kRist, status.rist);
  putIfSet(object, Field::kCues, status.sCues);
  putIfSet(object, Field::kSchedule, status.schedule);
}

void to_json(json& object, const cStatusEvent& event) {
  // Must come first: this call replaces the whole object, so a type or channel set before it would
  // be lost. The channel's name ends up under both name and channel.
  to_json(object, event.status);
  at(object, Field::kType) = cStatusEvent::smk_sType;
  at(object, Field::kChannel) = event.status.sName;
}

void to_json(json& object, const cModuleEvent& event) {
  object = typed(event);
  at(object, Field::kChannel) = event.channel.get();
  at(object, Field::kPlaytime) = event.nPlaytime;
  at(object, Field::kModule) = event.nModule;
  at(object, Field::kKind) = moduleKindName(event.eKind);
  at(object, Field::kTrigger) = triggerTypeName(event.eTrigger);
  at(object, Field::kDueUtc) = utcTimeText(event.dtDue);
  at(object, Field::kSentUtc) = utcTimeText(event.dtSent);
  at(object, Field::kLiveData) = event.bLiveData;
  // The JSON value copies the characters that get() points at, so the object does not depend on
  // the event afterwards.
  if (event.node) at(object, Field::kNode) = event.node->get();
}

void to_json(json& object, const cStateEvent& event) {
  object = typed(event);
  at(object, Field::kChannel) = event.channel.get();
  at(object, Field::kPlaytime) = event.nPlaytime;
  at(object, Field::kState) = stateName(event.nState);
}

void to_json(json& object, const cEndedEvent& event) {
  object = typed(event);
  at(object, Field::kChannel) = event.channel.get();
  at(object, Field::kPlaytime) = event.nPlaytime;
  at(object, Field::kEnd) = playEndName(event.eEnd);
  at(object, Field::kFailure) = orNull(event.sFailure);
}

// This event is no alternative of tWireEvent and has no channel, so eventType and eventChannel
// cannot take it.
void to_json(json& object, const cLostEvent& event) {
  object = typed(event);
  at(object, Field::kCount) = event.nCount;
}

void to_json(json& object, const cOwnerEvent& event) {
  object = typed(event);
  at(object, Field::kChannel) = event.channel.get();
  at(object, Field::kNode) = event.node.get();
  at(object, Field::kEpoch) = event.nEpoch;
}

void to_json(json& object, const cScheduleEvent& event) {
  object = typed(event);
  at(object, Field::kChannel) = event.channel.get();
  at(object, Field::kEntry) = event.sEntry;
  at(object, Field::kWhat) = scheduleWhatName(event.eWhat);
}

// The record already holds its kind, trigger and times as text, so they are copied as they stand,
// whereas a module event formats them during conversion. There is no type key, as this is a row of
// a list and not an event.
void to_json(json& object, const cAsRunEntry& entry) {
  const cAsRunRecord& record = entry.record;
  object = json::object();
  at(object, Field::kId) = record.nId;
  at(object, Field::kChannel) = record.sChannel;
  at(object, Field::kPlaytime) = record.nPlaytime;
  at(object, Field::kModule) = record.nModule;
  at(object, Field::kKind) = record.sKind;
  at(object, Field::kTrigger) = record.sTrigger;
  at(object, Field::kDueUtc) = record.sDueUtc;
  at(object, Field::kSentUtc) = record.sSentUtc;
  at(object, Field::kLiveData) = record.bLiveData;
  putIfSet(object, Field::kNode, entry.sNode);
  putIfSet(object, Field::kEpoch, entry.nEpoch);
}

void to_json(json& object, const cReadiness& readiness) {
  object = json::object();
  at(object, Field::kReady) = readiness.bReady;
  at(object, Field::kReasons) = readiness.asReasons;
}

void to_json(json& object, const cReloadAnswer& answer) {
  object = json::object();
  at(object, Field::kAdded) = answer.asAdded;
  at(object, Field::kRemoved) = answer.asRemoved;
  at(object, Field::kChanged) = answer.asChanged;
  at(object, Field::kAtNextPlay) = answer.asAtNextPlay;
  at(object, Field::kAtRestart) = answer.asAtRestart;
}

void to_json(json& object, const cChannelList& list) {
  object = json::object();
  // Assigning an array first makes an empty list go out as [] and not as null.
  json& aChannels = at(object, Field::kChannels) = json::array();
  for (const cChannelStatus& status : list.aChannels) aChannels.push_back(status);
}

void to_json(json& object, const cClusterNode& node) {
  object = json::object();
  at(object, Field::kNode) = node.sNode;
  at(object, Field::kAdvertise) = node.sAdvertise;
  at(object, Field::kLastSeen) = node.sLastSeen ? json(*node.sLastSeen) : json();
  at(object, Field::kLive) = node.bLive;
  at(object, Field::kChannels) = node.asChannels;
}

void to_json(json& object, const cClusterList& list) {
  object = json::object();
  at(object, Field::kNode) = list.sNode;
  json& aNodes = at(object, Field::kNodes) = json::array();
  for (const cClusterNode& node : list.aNodes) aNodes.push_back(node);
}

void to_json(json& object, const cAsRunList& list) {
  object = json::object();
  json& aEntries = at(object, Field::kEntries) = json::array();
  for (const cAsRunEntry& entry : list.aEntries) aEntries.push_back(entry);
}

// The view refers to a static constant, so it stays valid after the event is gone.
std::string_view eventType(const tWireEvent& event) noexcept {
  return std::visit([](const auto& typedEvent) { return std::decay_t<decltype(typedEvent)>::smk_sType; }, event);
}

// The view points into the event's own storage and must not outlive it. The lambda states its
// return type because std::visit needs one type for every alternative, and a deduced one would
// make the status branch return a std::string copy. A new alternative needs a channel member or a
// branch of its own.
std::string_view eventChannel(const tWireEvent& event) noexcept {
  return std::visit(
      [](const auto& typedEvent) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(typedEvent)>, cStatusEvent>)
          return typedEvent.status.sName;
        else
          return typedEvent.channel.get();
      },
      event);
}

// Overload resolution picks the conversion of the concrete type. An alternative added without its
// own to_json would convert back to tWireEvent and make this function call itself without end.
void to_json(json& object, const tWireEvent& event) {
  std::visit([&object](const auto& typedEvent) { to_json(object, typedEvent); }, event);
}

std::string wireText(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

// Building the body as JSON escapes the reason: a quote inside it becomes \" and cannot end the
// string early.
std::string errorText(std::string_view sReason) {
  json object = json::object();
  at(object, Field::kError) = sReason;
  return wireText(object);
}

json wireContract() {
  json contract = json::object();
  // A status event carries the status's fields beside its type and channel.
  json aStatusEvent = fieldList<cChannelStatus>();
  // cStatusEvent has no smk_asFields of its own, so its list is the status's 17 names plus these
  // two, 19 in all.
  aStatusEvent.push_back(Field::kType);
  aStatusEvent.push_back(Field::kChannel);
  at(contract, "status") = fieldList<cChannelStatus>();
  at(contract, Field::kLastModule) = fieldList<cLastModule>();
  at(contract, "link_stats") = fieldList<cLinkStats>();
  at(contract, "schedule_status") = fieldList<cScheduleStatus>();
  json& events = at(contract, "events") = json::object();
  at(events, cStatusEvent::smk_sType) = aStatusEvent;
  at(events, cModuleEvent::smk_sType) = fieldList<cModuleEvent>();
  at(events, cStateEvent::smk_sType) = fieldList<cStateEvent>();
  at(events, cEndedEvent::smk_sType) = fieldList<cEndedEvent>();
  at(events, cLostEvent::smk_sType) = fieldList<cLostEvent>();
  at(events, cOwnerEvent::smk_sType) = fieldList<cOwnerEvent>();
  at(events, cScheduleEvent::smk_sType) = fieldList<cScheduleEvent>();
  at(contract, "asrun") = fieldList<cAsRunEntry>();
  // The schedule's answers are made where the schedule is; their fields are read from one of each.
  const auto keysOf = [](const json& object) {
    json aKeys = json::array();
    for (const auto& [sKey, value] : object.items()) aKeys.push_back(sKey);
    return aKeys;
  };
  const Schedule::cChannelZone zone;
  // Default values are enough, as only the key names are read; a key that is written only for
  // certain values would not show up.
  const Schedule::cScheduleEntry entry;
  at(contract, Field::kEntry) = keysOf(Schedule::entryJson(entry, zone));
  const Schedule::cReconcileLine line{entry, {}, {}, 0, 0, 0, 0, 0, Schedule::eReconcileVerdict::DUE};
  // One line is passed because the keys are read from the first element; with an empty list, at(0)
  // would throw.
  at(contract, "reconcile") = keysOf(Schedule::reconcileJson(std::span(&line, 1), zone).at(std::string(Field::kEntries)).at(0));
  const cHistoryRow row;
  at(contract, "history") = keysOf(Schedule::historyJson(std::span(&row, 1), zone).at(std::string(Field::kEntries)).at(0));
  json& answers = at(contract, "answers") = json::object();
  at(answers, "channels") = fieldList<cChannelList>();
  at(answers, "asrun") = fieldList<cAsRunList>();
  at(answers, "cluster") = fieldList<cClusterList>();
  at(answers, "cluster_node") = fieldList<cClusterNode>();
  // These answers name only their outer key here; the keys of their rows stand at the top level of
  // the contract, under entry, reconcile and history.
  for (const char* sAnswer : {"schedule", "reconcile", "history"}) at(answers, sAnswer) = json::array({Field::kEntries});
  at(answers, "error") = json::array({Field::kError});
  return contract;
}

}  // namespace Brenlow::Streamer::Tool::Serve
