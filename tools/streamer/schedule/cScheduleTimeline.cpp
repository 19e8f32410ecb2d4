/*
 * Works out what a channel has on air at an instant and what changes next. Spans lays the entries
 * out in time in their stored order, each placed against the spans before it, and marks the ones
 * that are cut or still running past their expected end. At picks the span that covers now, uses
 * PositionIn to find the module or break within it, and falls back to the filler between spans.
 * Nothing is cached: each call to At lays the spans out again from the entries, now and
 * dtOnAirEnd.
 */
#include "tools/streamer/schedule/cScheduleTimeline.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool::Schedule {

cScheduleTimeline::cScheduleTimeline(std::vector<cScheduleEntry> aEntries, std::optional<cScheduleFiller> filler)
    : m_aEntries(std::move(aEntries)), m_filler(std::move(filler)) {}

std::vector<cTimelineSpan> cScheduleTimeline::Spans(tUtcTime now, std::optional<tUtcTime> dtOnAirEnd) const {
  std::vector<cTimelineSpan> aSpans;
  for (size_t n = 0; n < m_aEntries.size(); ++n) {
    const cScheduleEntry& entry = m_aEntries[n];
    // The order of the entries matters: a soft start looks at the span just before it, and a hard
    // start cuts the spans already placed.
    cTimelineSpan span{n, entry.dtStart, entry.dtStart, false, false};
    switch (entry.eState) {
      case eEntryState::SKIPPED:
        continue;
      case eEntryState::ENDED:
        span.dtBegin = entry.dtStarted.value_or(entry.dtStart);
        span.dtEnd = entry.dtEnded.value_or(span.dtBegin + entry.PlannedLength());
        break;
      case eEntryState::STARTED:
        span.dtBegin = entry.dtStarted.value_or(entry.dtStart);
        span.dtEnd = dtOnAirEnd.value_or(span.dtBegin + entry.PlannedLength());
        // The play should be over but hasn't been marked as ended. Planned until 10:30 and still
        // on at 10:35, it gets 10:35 as its end and is open, so a soft entry behind it moves along
        // with now.
        if (span.dtEnd <= now) {
          span.dtEnd = std::max(now, span.dtBegin);
          span.bOpen = true;
        }
        break;
      case eEntryState::PLANNED:
        if (entry.eMode == eStartMode::HARD) {
          // Cuts what would still play at its start; what would only begin later never airs.
          while (!aSpans.empty() && aSpans.back().dtBegin >= entry.dtStart &&
                 m_aEntries[aSpans.back().nEntry].eState == eEntryState::PLANNED)
            aSpans.pop_back();
          // Ends only grow along the spans, so the ones it cuts are the last few.
          for (auto before = aSpans.rbegin(); before != aSpans.rend(); ++before) {
            // An open span that ends exactly at the hard start is still cut, because its end is
            // only now and not a real one.
            if (before->dtEnd < entry.dtStart || (before->dtEnd == entry.dtStart && !before->bOpen)) break;
            // A span that began after the hard start shrinks to nothing instead of ending before
            // it begins.
            before->dtEnd = std::max(entry.dtStart, before->dtBegin);
            before->bCut = true;
            before->bOpen = false;
          }
        } else if (!aSpans.empty()) {
          span.dtBegin = std::max(entry.dtStart, aSpans.back().dtEnd);
        }
        span.dtEnd = span.dtBegin + entry.PlannedLength();
        break;
    }
    aSpans.push_back(span);
  }
  return aSpans;
}

// Walks through the breaks to turn time since the start into a module. Say the period is 500 ms
// and a 2000 ms break stands at 1200: it rounds up to 1500, before module 3, and covers 1500 to
// 3500. An offset of 3000 is then in the break, and 4000 is 2000 ms of content, module 4. The
// breaks must be in order of nAtMs, since the walk stops at the first one not yet reached.
cScheduleTimeline::cPosition cScheduleTimeline::PositionIn(const cScheduleEntry& entry,
                                                           std::chrono::milliseconds offset) {
  const int64_t nPeriodMs = modulePeriod().count();
  int64_t nWallMs = offset.count();
  int64_t nBreaksMs = 0;
  for (size_t n = 0; n < entry.aBreaks.size(); ++n) {
    const cScheduleBreak& pause = entry.aBreaks[n];
    // The pause comes before the module at or after its offset in the content.
    const int64_t nPauseAtMs = (pause.nAtMs + nPeriodMs - 1) / nPeriodMs * nPeriodMs;
    const int64_t nWallStartMs = nPauseAtMs + nBreaksMs;
    if (nWallMs < nWallStartMs) break;
    if (nWallMs < nWallStartMs + pause.nMs) return cPosition{nPauseAtMs / nPeriodMs, n};
    nBreaksMs += pause.nMs;
  }
  const int64_t nContentMs = std::max<int64_t>(0, nWallMs - nBreaksMs);
  // The result is at most nModules, one past the last module, for a play that runs longer than its
  // content.
  return cPosition{std::min(nContentMs / nPeriodMs, entry.nModules), std::nullopt};
}

cTimelinePoint cScheduleTimeline::At(tUtcTime now, std::optional<tUtcTime> dtOnAirEnd) const {
  const std::vector<cTimelineSpan> aSpans = Spans(now, dtOnAirEnd);
  cTimelinePoint point;

  // Planned entries whose time is over without their playing, cut out by a hard start that came.
  std::vector<bool> abPlaced(m_aEntries.size(), false);
  for (const cTimelineSpan& span : aSpans) abPlaced[span.nEntry] = true;
  for (size_t n = 0; n < m_aEntries.size(); ++n) {
    const cScheduleEntry& entry = m_aEntries[n];
    if (entry.eState != eEntryState::PLANNED) continue;
    if (!abPlaced[n]) {
      const auto cutter = std::find_if(m_aEntries.begin() + static_cast<std::ptrdiff_t>(n) + 1, m_aEntries.end(),
                                       [](const cScheduleEntry& later) { return later.eMode == eStartMode::HARD; });
      // An entry pushed out by a hard start counts as missed only once that start has come; until
      // then the schedule may still change.
      if (cutter != m_aEntries.end() && cutter->dtStart <= now) point.anMissed.push_back(n);
    }
  }
  // These were placed, but their whole span went by while they were still planned.
  for (const cTimelineSpan& span : aSpans)
    if (m_aEntries[span.nEntry].eState == eEntryState::PLANNED && span.dtEnd <= now && !span.bOpen)
      point.anMissed.push_back(span.nEntry);
  // The two loops collect separately, so the indexes have to be put back in entry order.
  std::sort(point.anMissed.begin(), point.anMissed.end());

  const auto onAir = std::find_if(aSpans.begin(), aSpans.end(), [&](const cTimelineSpan& span) {
    return span.dtBegin <= now && (now < span.dtEnd || span.bOpen);
  });
  const auto next = std::find_if(aSpans.begin(), aSpans.end(), [&](const cTimelineSpan& span) {
    // The position is tested as well as the time: a soft entry behind an open play begins exactly
    // at now, so it wouldn't be found by its begin alone.
    return span.dtBegin > now || (onAir != aSpans.end() && &span > &*onAir);
  });
  if (next != aSpans.end()) point.nNextEntry = next->nEntry;

  if (onAir != aSpans.end()) {
    const cScheduleEntry& entry = m_aEntries[onAir->nEntry];
    point.eWhat = eOnAir::ENTRY;
    point.nEntry = onAir->nEntry;
    point.dtSince = onAir->dtBegin;
    point.offset = std::chrono::duration_cast<std::chrono::milliseconds>(now - onAir->dtBegin);
    const cPosition position = PositionIn(entry, point.offset);
    point.nModule = position.nModule;
    point.nBreak = position.nBreak;
    // The end of an open play isn't known, so dtNext is set only when a hard start lies ahead.
    if (onAir->bOpen) {
      point.eNext = eNextChange::PLAY_ENDS;
      point.bWaitsForPlayEnd = next != aSpans.end() && m_aEntries[next->nEntry].eMode == eStartMode::SOFT;
      // A hard start further on cuts the open play, whenever it ends.
      const auto hard = std::find_if(next, aSpans.end(), [&](const cTimelineSpan& span) {
        return m_aEntries[span.nEntry].eMode == eStartMode::HARD;
      });
      if (hard != aSpans.end()) {
        point.dtNext = hard->dtBegin;
        // With a soft entry next, the change stays PLAY_ENDS and dtNext is the latest moment for
        // it. Otherwise the hard start itself is the next change.
        if (!point.bWaitsForPlayEnd) {
          point.eNext = eNextChange::CUT;
          point.nNextEntry = hard->nEntry;
        }
      }
      return point;
    }
    // For a play with a known end, bCut tells whether a hard start or its own length ends it.
    point.eNext = onAir->bCut ? eNextChange::CUT : eNextChange::PLAY_ENDS;
    point.dtNext = onAir->dtEnd;
    return point;
  }

  // Searched from the back, so this is the latest span in order that is over.
  const auto before = std::find_if(aSpans.rbegin(), aSpans.rend(), [&](const cTimelineSpan& span) {
    return span.dtEnd <= now;
  });
  // The test for modules also guards the remainder below against division by zero.
  if (m_filler && m_filler->nModules > 0) {
    point.eWhat = eOnAir::FILLER;
    if (before != aSpans.rend()) {
      point.dtSince = before->dtEnd;
      point.offset = std::chrono::duration_cast<std::chrono::milliseconds>(now - before->dtEnd);
      // The filler starts from its first module when the span before it ends: 95 periods later, a
      // filler of 40 modules is at 95 % 40 = 15. With no earlier span the point keeps its
      // defaults.
      point.nModule = (point.offset / modulePeriod()) % m_filler->nModules;
    }
  }
  // Holds with or without a filler; with nothing ahead, eNext and dtNext keep their defaults.
  if (next != aSpans.end()) {
    point.eNext = eNextChange::START;
    point.dtNext = next->dtBegin;
  }
  return point;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
