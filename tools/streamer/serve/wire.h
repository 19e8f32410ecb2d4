#pragma once

// The wire contract of `serve`: the status of a channel, the events of the event stream and the
// as-run entry as typed structs, each with one to_json. Every JSON the API and the event stream
// send is made here, and every name on the wire is one of Field's; the operator page keeps the
// same names and a test holds the two together.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/asRunRow.h"
#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool::Serve {

// The JSON keys of the contract.
namespace Field {
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kChannel = "channel";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kBackend = "backend";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kPlaytime = "playtime";
inline constexpr std::string_view kModulesOnAir = "modules_on_air";
inline constexpr std::string_view kLastModule = "last_module";
inline constexpr std::string_view kModule = "module";
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kTrigger = "trigger";
inline constexpr std::string_view kDueUtc = "due_utc";
inline constexpr std::string_view kSentUtc = "sent_utc";
inline constexpr std::string_view kLiveData = "live_data";
inline constexpr std::string_view kOutput = "output";
inline constexpr std::string_view kSendErrors = "send_errors";
inline constexpr std::string_view kFailure = "failure";
inline constexpr std::string_view kLivePaused = "live_paused";
inline constexpr std::string_view kOwner = "owner";
inline constexpr std::string_view kEpoch = "epoch";
inline constexpr std::string_view kOnAir = "on_air";
inline constexpr std::string_view kSrt = "srt";
inline constexpr std::string_view kRist = "rist";
inline constexpr std::string_view kCues = "cues";
inline constexpr std::string_view kRttMs = "rtt_ms";
inline constexpr std::string_view kRetransmitted = "retransmitted";
inline constexpr std::string_view kDropped = "dropped";
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kEnd = "end";
inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kEntry = "entry";
inline constexpr std::string_view kWhat = "what";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kChannels = "channels";
inline constexpr std::string_view kEntries = "entries";
inline constexpr std::string_view kSchedule = "schedule";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kFiller = "filler";
inline constexpr std::string_view kNext = "next";
inline constexpr std::string_view kNextStart = "next_start";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kAdded = "added";
inline constexpr std::string_view kRemoved = "removed";
inline constexpr std::string_view kChanged = "changed";
inline constexpr std::string_view kAtNextPlay = "at_next_play";
inline constexpr std::string_view kAtRestart = "at_restart";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kReasons = "reasons";
inline constexpr std::string_view kAdvertise = "advertise";
inline constexpr std::string_view kLastSeen = "last_seen";
inline constexpr std::string_view kLive = "live";
inline constexpr std::string_view kNodes = "nodes";
}  // namespace Field

// A channel or node name (1-32 of [a-z0-9-]) held in place, so that an event that carries one
// copies without allocating. Longer text is cut at 32 characters.
class cWireName {
public:
  static constexpr size_t smk_nMaxLength = 32;
  cWireName() = default;
  explicit cWireName(std::string_view sName) noexcept;
  std::string_view get() const noexcept { return {m_acName.data(), m_nLength}; }
  bool operator==(const cWireName& other) const noexcept { return get() == other.get(); }

private:
  std::array<char, smk_nMaxLength> m_acName{};
  uint8_t m_nLength = 0;
};

// Link statistics of an SRT or RIST output.
struct cLinkStats {
  double dRttMs = 0;
  uint64_t nRetransmitted = 0;
  uint64_t nDropped = 0;
  static constexpr std::array smk_asFields{Field::kRttMs, Field::kRetransmitted, Field::kDropped};
};

// The last module a channel put on air.
struct cLastModule {
  int64_t nModule = 0;
  eModuleKind eKind = eModuleKind_DATA;
  eTriggerType eTrigger = eTriggerType_NONE;
  tUtcTime dtDue{};
  tUtcTime dtSent{};
  static constexpr std::array smk_asFields{Field::kModule, Field::kKind, Field::kTrigger, Field::kDueUtc,
                                           Field::kSentUtc};
};

// What a channel's schedule does now: its mode ("auto", "held" by an operator, "manual" while an
// operator's own play or stop holds the channel), the entry on air or the filler, and the entry
// that comes next with its planned start.
struct cScheduleStatus {
  std::string sMode;
  std::optional<std::string> sOnAir;
  bool bFiller = false;
  std::optional<std::string> sNext;
  std::optional<tUtcTime> dtNextStart;
  static constexpr std::array smk_asFields{Field::kMode, Field::kOnAir, Field::kFiller, Field::kNext, Field::kNextStart};
};

// A channel's whole status. playtime, last_module and failure are null while there is none;
// the optional fields of later features (a cluster, SRT or RIST outputs, cues) are absent until
// the channel has them.
struct cChannelStatus {
  std::string sName;
  eBackend eKind = eBackend::eMpeg;
  int32_t nState = 0;  // an eStreamerStreamState value
  std::optional<int32_t> nPlaytime;
  uint64_t nModulesOnAir = 0;  // since the service started, over every play
  std::optional<cLastModule> lastModule;
  std::string sOutput;
  uint64_t nSendErrors = 0;
  std::optional<std::string> sFailure;
  bool bLivePaused = false;
  std::optional<std::string> sOwner;
  std::optional<int64_t> nEpoch;
  std::optional<bool> bOnAir;
  std::optional<cLinkStats> srt;
  std::optional<cLinkStats> rist;
  std::optional<std::string> sCues;
  std::optional<cScheduleStatus> schedule;
  static constexpr std::array smk_asFields{
      Field::kName,       Field::kBackend, Field::kState, Field::kPlaytime, Field::kModulesOnAir, Field::kLastModule,
      Field::kOutput,     Field::kSendErrors, Field::kFailure, Field::kLivePaused, Field::kOwner, Field::kEpoch,
      Field::kOnAir,      Field::kSrt,     Field::kRist,  Field::kCues, Field::kSchedule};
};

// ---- events: each has its type in its JSON beside its fields

// A channel's whole status: the status's fields, its type and its channel.
struct cStatusEvent {
  static constexpr std::string_view smk_sType = "status";
  cChannelStatus status;
};

// One module on air.
struct cModuleEvent {
  static constexpr std::string_view smk_sType = "module";
  cWireName channel;
  int32_t nPlaytime = 0;
  int64_t nModule = 0;
  eModuleKind eKind = eModuleKind_DATA;
  eTriggerType eTrigger = eTriggerType_NONE;
  tUtcTime dtDue{};
  tUtcTime dtSent{};
  bool bLiveData = false;
  std::optional<cWireName> node;  // in a cluster, the node that sent it
  static constexpr std::array smk_asFields{Field::kType,    Field::kChannel, Field::kPlaytime, Field::kModule,
                                           Field::kKind,    Field::kTrigger, Field::kDueUtc,   Field::kSentUtc,
                                           Field::kLiveData, Field::kNode};
};

// A change of a channel's stream state.
struct cStateEvent {
  static constexpr std::string_view smk_sType = "state";
  cWireName channel;
  int32_t nPlaytime = 0;
  int32_t nState = 0;  // an eStreamerStreamState value
  static constexpr std::array smk_asFields{Field::kType, Field::kChannel, Field::kPlaytime, Field::kState};
};

// The end of a play; failure is null unless it failed.
struct cEndedEvent {
  static constexpr std::string_view smk_sType = "ended";
  cWireName channel;
  int32_t nPlaytime = 0;
  ePlayEnd eEnd = ePlayEnd_END_OF_DATA;
  std::optional<std::string> sFailure;
  static constexpr std::array smk_asFields{Field::kType, Field::kChannel, Field::kPlaytime, Field::kEnd,
                                           Field::kFailure};
};

// Events a client did not get, made for that client alone.
struct cLostEvent {
  static constexpr std::string_view smk_sType = "lost";
  uint64_t nCount = 0;
  static constexpr std::array smk_asFields{Field::kType, Field::kCount};
};

// A channel's owner changed (a cluster).
struct cOwnerEvent {
  static constexpr std::string_view smk_sType = "owner";
  cWireName channel;
  cWireName node;
  int64_t nEpoch = 0;
  static constexpr std::array smk_asFields{Field::kType, Field::kChannel, Field::kNode, Field::kEpoch};
};

enum class eScheduleWhat { eStarted, eEnded, eSkipped, eRefused };
std::string_view scheduleWhatName(eScheduleWhat eWhat) noexcept;

// A schedule entry started, ended, was skipped or refused.
struct cScheduleEvent {
  static constexpr std::string_view smk_sType = "schedule";
  cWireName channel;
  std::string sEntry;  // the entry's id
  eScheduleWhat eWhat = eScheduleWhat::eStarted;
  static constexpr std::array smk_asFields{Field::kType, Field::kChannel, Field::kEntry, Field::kWhat};
};

// The events a channel publishes, as the event ring keeps them.
using tWireEvent = std::variant<cModuleEvent, cStateEvent, cEndedEvent, cStatusEvent, cOwnerEvent, cScheduleEvent>;

// ---- answers of the API

// One as-run row as the API lists it; node and epoch only in a cluster.
struct cAsRunEntry {
  cAsRunRecord record;
  std::optional<std::string> sNode;
  std::optional<int64_t> nEpoch;
  static constexpr std::array smk_asFields{Field::kId,      Field::kChannel, Field::kPlaytime, Field::kModule,
                                           Field::kKind,    Field::kTrigger, Field::kDueUtc,   Field::kSentUtc,
                                           Field::kLiveData, Field::kNode,   Field::kEpoch};
};

struct cChannelList {
  std::vector<cChannelStatus> aChannels;
  static constexpr std::array smk_asFields{Field::kChannels};
};

struct cAsRunList {
  std::vector<cAsRunEntry> aEntries;  // newest last
  static constexpr std::array smk_asFields{Field::kEntries};
};

// What a reload did: channels added (stopped), removed, changed at once, changed at their next
// play; and the service's keys that take effect only at the next start.
struct cReloadAnswer {
  std::vector<std::string> asAdded;
  std::vector<std::string> asRemoved;
  std::vector<std::string> asChanged;
  std::vector<std::string> asAtNextPlay;
  std::vector<std::string> asAtRestart;
  static constexpr std::array smk_asFields{Field::kAdded, Field::kRemoved, Field::kChanged, Field::kAtNextPlay,
                                           Field::kAtRestart};
};

// GET /readyz: whether the service is well, and why not.
struct cReadiness {
  bool bReady = true;
  std::vector<std::string> asReasons;
  static constexpr std::array smk_asFields{Field::kReady, Field::kReasons};
};

void to_json(nlohmann::json& json, const cReadiness& readiness);
// One node of a cluster, as GET /api/cluster lists it: last_seen by the database's clock (null
// when the node left), live while its session runs and its heart beat within the lease.
struct cClusterNode {
  std::string sNode;
  std::string sAdvertise;
  std::optional<std::string> sLastSeen;
  bool bLive = false;
  std::vector<std::string> asChannels;  // the channels it owns
  static constexpr std::array smk_asFields{Field::kNode, Field::kAdvertise, Field::kLastSeen, Field::kLive,
                                           Field::kChannels};
};

// GET /api/cluster: the node that answers and every node the cluster knows.
struct cClusterList {
  std::string sNode;
  std::vector<cClusterNode> aNodes;
  static constexpr std::array smk_asFields{Field::kNode, Field::kNodes};
};

void to_json(nlohmann::json& json, const cClusterNode& node);
void to_json(nlohmann::json& json, const cClusterList& list);
void to_json(nlohmann::json& json, const cLinkStats& stats);
void to_json(nlohmann::json& json, const cReloadAnswer& answer);
void to_json(nlohmann::json& json, const cLastModule& module);
void to_json(nlohmann::json& json, const cScheduleStatus& status);
void to_json(nlohmann::json& json, const cChannelStatus& status);
void to_json(nlohmann::json& json, const cStatusEvent& event);
void to_json(nlohmann::json& json, const cModuleEvent& event);
void to_json(nlohmann::json& json, const cStateEvent& event);
void to_json(nlohmann::json& json, const cEndedEvent& event);
void to_json(nlohmann::json& json, const cLostEvent& event);
void to_json(nlohmann::json& json, const cOwnerEvent& event);
void to_json(nlohmann::json& json, const cScheduleEvent& event);
void to_json(nlohmann::json& json, const cAsRunEntry& entry);
void to_json(nlohmann::json& json, const cChannelList& list);
void to_json(nlohmann::json& json, const cAsRunList& list);

// The type of an event ("module", "state", ...).
std::string_view eventType(const tWireEvent& event) noexcept;
// The channel an event is about.
std::string_view eventChannel(const tWireEvent& event) noexcept;
void to_json(nlohmann::json& json, const tWireEvent& event);

// The text of a JSON document on the wire, on one line; text that is not UTF-8 is replaced, never
// refused, since a failure message may quote a file name byte for byte.
std::string wireText(const nlohmann::json& json);
// {"error": reason}, the body of every refusal.
std::string errorText(std::string_view sReason);

// Every type of the contract with its fields, for the page's contract test: "status",
// "last_module", "link_stats", "schedule_status", "events" by type, "asrun" (an entry), the
// schedule's "entry", "reconcile" line and "history" entry as their answers list them, and
// "answers" (the lists of GET /api/channels, .../asrun, .../schedule, .../reconcile,
// .../history, and a refusal).
nlohmann::json wireContract();

}  // namespace Brenlow::Streamer::Tool::Serve
