#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/streamer/cues/cCueBreak.h"
#include "tools/streamer/cues/cCueCounters.h"
#include "tools/streamer/cues/cCueOptions.h"
#include "tools/streamer/cues/cProgrammeClock.h"
#include "tools/streamer/cues/cSpliceInfoParser.h"
#include "tools/streamer/cues/tCueLog.h"

namespace Brenlow::Streamer::Tool::Cues {

// Turns the programme's splice information into the channel's breaks. A splice_insert out of
// the network, or a time_signal with a break or placement-opportunity start, makes a pending
// break at its splice time (at once when immediate); it ends at the first of its duration, its
// return (a splice_insert back into the network or the matching segmentation end of the same
// event), its cancel, or the longest a break may last. A cancel drops a pending break and ends
// one on air. Breaks that overlap are one break for the channel. Repeats of a cue act once; a
// repeat with another splice time moves a break that has not started. Every cue gives one log
// line; splice_null, the heartbeat, logs only at DETAIL.
//
// Not thread-safe: the cue source calls it under its own lock. The counters may be read from
// any thread.
class cCueInterpreter {
public:
  using tAction = std::variant<cCueBreak, cCueReturn>;

  // The break on air and what is still to come, for the status.
  struct cState {
    std::optional<cCueBreak> onAir;
    size_t nPending = 0;
  };

  // Takes maxBreak, offset, repeatMemory and malformedLogInterval.
  explicit cCueInterpreter(tCueLog log, const cCueOptions& options = {});

  // A section that parsed, arrived at dtArrival on the channel's clock; clock places its PTS.
  void OnSection(const cSpliceInfo& info, tUtcTime dtArrival, const cProgrammeClock& clock);
  void OnMalformed(const cSpliceParseResult& result, tUtcTime dtArrival);

  // The next instant at which RunDue has something to do.
  std::optional<tUtcTime> NextDue() const;
  // Appends the actions due by dtNow to aActions, in order.
  void RunDue(tUtcTime dtNow, std::vector<tAction>& aActions);

  const cCueCounters& get_Counters() const noexcept { return m_counters; }
  cState get_State() const;

private:
  struct cEventKey {
    eCueOrigin eOrigin = eCueOrigin::eSpliceInsert;
    uint32_t nEventId = 0;
    bool operator==(const cEventKey&) const = default;
  };

  struct cEvent {
    cEventKey key;
    uint8_t nSegmentationType = 0;
    std::string sCue;
    tUtcTime dtStart{};
    std::optional<uint64_t> nPts;       // the adjusted splice PTS; nullopt when immediate
    std::optional<uint64_t> nDuration;  // as the cue gave it, 90 kHz
    std::optional<tUtcTime> dtEnd;
    eCueEnd eEndWhy = eCueEnd::eDuration;
    std::optional<uint64_t> nReturnPts;  // the return's adjusted splice PTS, when it gave one
    bool bStarted = false;
  };

  struct cEnded {
    cEventKey key;
    std::optional<uint64_t> nPts;
    tUtcTime dtEnded{};
  };

  // When and why an event ends, the guard included.
  std::pair<tUtcTime, eCueEnd> endOf(const cEvent& event) const;
  std::optional<tUtcTime> plannedEndOfBreak() const;
  cEvent* find(const cEventKey& key);
  const cEnded* findEnded(const cEventKey& key) const;
  void remember(const cEvent& event, tUtcTime dtEnded);

  // What the channel does for one cue, as the tail of its log line.
  std::string start(cEvent event, tUtcTime dtNow);
  std::string end(const cEventKey& key, tUtcTime dtAt, tUtcTime dtNow, std::optional<uint64_t> nPts);
  std::string cancel(const cEventKey& key, tUtcTime dtNow);

  void onInsert(const cSpliceInfo& info, const cSpliceInsert& insert, tUtcTime dtArrival, const cProgrammeClock& clock);
  void onTimeSignal(const cSpliceInfo& info, const cTimeSignal& signal, tUtcTime dtArrival, const cProgrammeClock& clock);
  void log(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) const;

  tCueLog m_log;
  const cCueOptions m_options;
  cCueCounters m_counters;
  std::vector<cEvent> m_aEvents;   // pending and on air
  std::deque<cEnded> m_aEnded;     // the newest last
  std::optional<cCueBreak> m_onAir;

  std::optional<tUtcTime> m_dtMalformedLogged;
  uint64_t m_nMalformedUnlogged = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
