#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/streamer/schedule/cScheduleEntry.h"

namespace Brenlow::Streamer::Tool::Schedule {

// When an entry is (or was, or will be) on air by the plan and what the channel did so far.
struct cTimelineSpan {
  size_t nEntry = 0;
  tUtcTime dtBegin{};
  tUtcTime dtEnd{};
  bool bOpen = false;  // its play runs past its plan; dtEnd is "now" until the channel says it ended
  bool bCut = false;   // a hard start ends it at dtEnd
};

enum class eOnAir { NOTHING, ENTRY, FILLER };

// What comes next: the play on air ends by itself (its end of data), a hard start cuts it, an
// entry starts where the filler plays or nothing does, or nothing is planned.
enum class eNextChange { NONE, PLAY_ENDS, CUT, START };

// What should be on air at an instant, and when that changes.
struct cTimelinePoint {
  eOnAir eWhat = eOnAir::NOTHING;
  std::optional<size_t> nEntry;         // ENTRY: the index of the entry
  std::optional<tUtcTime> dtSince;      // when it went on air by the plan (FILLER: the end of the play before)
  std::chrono::milliseconds offset{0};  // since then: joining late, the play goes on from here
  int64_t nModule = 0;                  // the module due now: of the entry (breaks taken out) or of the looped filler
  std::optional<size_t> nBreak;         // ENTRY: inside this break, by its planned place
  eNextChange eNext = eNextChange::NONE;
  // When. For an open play: the hard start that cuts it, if one does (its end comes first, maybe).
  std::optional<tUtcTime> dtNext;
  std::optional<size_t> nNextEntry;     // the entry that starts at the change (or, after PLAY_ENDS, next in line)
  bool bWaitsForPlayEnd = false;        // nNextEntry is soft and follows the play on air, whenever it ends
  std::vector<size_t> anMissed;         // planned entries whose time passed unplayed: for the channel to mark skipped
};

// The timeline of a channel's schedule: a pure function of the entries (with their states), the
// filler and the instant asked about, so that the channel core drives it from its own clock:
// ask At(now), act, sleep until dtNext or until its play ends, ask again. A hard start cuts what
// plays (a play, or a soft entry not yet begun: that one is missed); a soft start follows the end
// of the play before it and is not before its own start; an entry's planned end is its begin plus
// its modules' periods and its breaks. A play that has started is placed where it began; one
// that runs past its plan is open until the channel marks it ended. A planned entry whose begin
// has passed is on air "late" by the plan, at an offset (after a restart or a takeover).
// Immutable; any thread.
class cScheduleTimeline {
public:
  // aEntries in order of start, as the checks give them.
  cScheduleTimeline(std::vector<cScheduleEntry> aEntries, std::optional<cScheduleFiller> filler);

  const std::vector<cScheduleEntry>& get_Entries() const noexcept { return m_aEntries; }

  // dtOnAirEnd: when the channel reckons the play on air ends, from where it is; by default its
  // begin plus its planned length.
  std::vector<cTimelineSpan> Spans(tUtcTime now, std::optional<tUtcTime> dtOnAirEnd = std::nullopt) const;
  cTimelinePoint At(tUtcTime now, std::optional<tUtcTime> dtOnAirEnd = std::nullopt) const;

  // Where the play of an entry is after this much of it: the module due, and the break it is in.
  struct cPosition {
    int64_t nModule = 0;
    std::optional<size_t> nBreak;
  };
  static cPosition PositionIn(const cScheduleEntry& entry, std::chrono::milliseconds offset);

private:
  std::vector<cScheduleEntry> m_aEntries;
  std::optional<cScheduleFiller> m_filler;
};

}  // namespace Brenlow::Streamer::Tool::Schedule
