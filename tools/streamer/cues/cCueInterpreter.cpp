/*
 * Turns the splice sections of a cue stream into one sequence of break outs and returns. OnSection
 * passes splice_insert and time_signal cues to start, end and cancel, which only edit the events
 * in m_aEvents; RunDue compares those with the clock and appends the actions, and NextDue tells
 * when it next has work. Overlapping events share one break, held in m_onAir from the first start
 * until no started event is left. Events that are over go to m_aEnded, so that a repeated cue does
 * not open its break again. Nothing here locks the lists, so calls must not overlap.
 */
#include "tools/streamer/cues/cCueInterpreter.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace Brenlow::Streamer::Tool::Cues {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

// Bounds m_aEnded by count, however fast cues with new event ids arrive.
constexpr size_t knMaxEnded = 256;

// 90 kHz ticks as the channel clock's.
tUtcTicks ticksOf90kHz(uint64_t n) { return tUtcTicks{static_cast<int64_t>(n) * 1000 / 9}; }

// hh:mm:ss.mmm of the UTC time of day.
std::string timeText(tUtcTime dt) {
  // Floored to milliseconds first, so that the seconds print with exactly three decimals.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(dt);
  return fmt::format("{:%H:%M:%S}", ms - std::chrono::floor<std::chrono::days>(ms));
}

std::string secondsText(tUtcTicks d) { return fmt::format("{:.3f} s", std::chrono::duration<double>(d).count()); }

// "in 4.000 s", "now", "1.200 s late".
std::string relativeText(tUtcTime dt, tUtcTime dtNow) {
  if (dt > dtNow) return "in " + secondsText(dt - dtNow);
  if (dtNow - dt < std::chrono::milliseconds(1)) return "now";
  return secondsText(dtNow - dt) + " late";
}

// Where a cue's splice time lies: on the channel's clock, and as the PTS it was sent as.
struct cPlace {
  tUtcTime dt{};
  // Empty for a cue that splices on arrival.
  std::optional<uint64_t> nPts;
  std::string sText;  // "at PTS 324180000 (12:00:04.200, in 4.000 s)" or "immediate"
};

// nullopt when a PTS cannot be placed because no PCR has come yet.
std::optional<cPlace> place(const cSpliceInfo& info, const tSpliceTime& time, bool bImmediate, tUtcTime dtArrival,
                            const cProgrammeClock& clock, std::chrono::milliseconds offset) {
  cPlace where;
  // Such a cue splices when it arrives; the configured offset is added here just as for a PTS.
  if (bImmediate || !time) {
    where.dt = dtArrival + offset;
    where.sText = bImmediate ? "immediate" : "with no time (immediate)";
    return where;
  }
  where.nPts = info.AdjustedPts(*time);
  // Both callers log a cue that cannot be placed and drop it; it is not kept for a later PCR.
  const std::optional<tUtcTime> dt = clock.InstantOfPts(*where.nPts);
  if (!dt) return std::nullopt;
  where.dt = *dt + offset;
  where.sText = fmt::format("at PTS {} ({}, {})", *where.nPts, timeText(where.dt), relativeText(where.dt, dtArrival));
  return where;
}

std::string ptsText(const cSpliceInfo& info, const tSpliceTime& time) {
  return time ? fmt::format("at PTS {}", info.AdjustedPts(*time)) : std::string("immediate");
}

}  // namespace

cCueInterpreter::cCueInterpreter(tCueLog log, const cCueOptions& options) : m_log(std::move(log)), m_options(options) {}

void cCueInterpreter::log(eLevel eLevel, const std::string& sLine) const {
  if (m_log) m_log(eLevel, sLine);
}

// The event's own end counts if it comes no later than the guard, dtStart + maxBreak. With a
// maxBreak of 10 minutes, a break from 12:00:00 with a duration of 15 minutes ends at 12:10:00 as
// eGuard.
std::pair<tUtcTime, eCueEnd> cCueInterpreter::endOf(const cEvent& event) const {
  const tUtcTime dtGuard = event.dtStart + m_options.maxBreak;
  if (event.dtEnd && *event.dtEnd <= dtGuard) return {*event.dtEnd, event.eEndWhy};
  return {dtGuard, eCueEnd::eGuard};
}

std::optional<tUtcTime> cCueInterpreter::plannedEndOfBreak() const {
  std::optional<tUtcTime> dtEnd;
  for (const cEvent& event : m_aEvents) {
    if (!event.bStarted) continue;
    // One started event without an end leaves the whole break open, although the guard will still
    // end it.
    if (!event.dtEnd) return std::nullopt;
    // The latest end wins, as the break lasts until its last event is over: ends at 12:01 and
    // 12:03 give 12:03.
    dtEnd = std::max(dtEnd.value_or(tUtcTime{}), endOf(event).first);
  }
  return dtEnd;
}

// A key occurs at most once in m_aEvents, because start adds an event only after this finds none.
// The pointer is good until the list is next added to or erased from.
cCueInterpreter::cEvent* cCueInterpreter::find(const cEventKey& key) {
  const auto it = std::find_if(m_aEvents.begin(), m_aEvents.end(), [&](const cEvent& e) { return e.key == key; });
  return it == m_aEvents.end() ? nullptr : &*it;
}

// Searches from the newest entry, since an event id used again with another PTS can be in the list
// more than once.
const cCueInterpreter::cEnded* cCueInterpreter::findEnded(const cEventKey& key) const {
  const auto it = std::find_if(m_aEnded.rbegin(), m_aEnded.rend(), [&](const cEnded& e) { return e.key == key; });
  return it == m_aEnded.rend() ? nullptr : &*it;
}

// Appends the event and drops old entries from the front, by count and by age relative to this
// end. With a repeatMemory of zero or more the entry just added passes both tests, so the loop
// stops before the list is empty.
void cCueInterpreter::remember(const cEvent& event, tUtcTime dtEnded) {
  m_aEnded.push_back({event.key, event.nPts, dtEnded});
  while (m_aEnded.size() > knMaxEnded || m_aEnded.front().dtEnded + m_options.repeatMemory < dtEnded) m_aEnded.pop_front();
}

// Takes a cue that opens a break and returns the words for its log line. A known event is a repeat
// or a move; an unknown one is queued unless it has already ended, has no length or is over. Even
// a break due now only goes on air in RunDue.
std::string cCueInterpreter::start(cEvent event, tUtcTime dtNow) {
  if (cEvent* pEvent = find(event.key)) {
    // Once on air, the event is not changed by another start cue, even one with a different
    // duration.
    if (pEvent->bStarted) return fmt::format("a repeat: its break is on air since {}", timeText(pEvent->dtStart));
    // The same PTS and duration: a repeat, placed by a mapping that may have grown more exact
    // since; a return already given stays.
    if (pEvent->nPts == event.nPts && pEvent->nDuration == event.nDuration) {
      // Without a PTS the new start is merely the repeat's later arrival, so the first start
      // stands; otherwise each repeat would postpone the break.
      if (pEvent->nPts) {
        // If the PTS was first placed at 12:00:04.200 and now at 12:00:04.180, moved is -20 ms,
        // and an end that came from the duration shifts with the start.
        const tUtcTicks moved = event.dtStart - pEvent->dtStart;
        pEvent->dtStart += moved;
        if (pEvent->dtEnd && pEvent->eEndWhy == eCueEnd::eDuration) *pEvent->dtEnd += moved;
      }
      return fmt::format("a repeat: its break from {} is pending", timeText(pEvent->dtStart));
    }
    // A return given for it still ends the moved break, if it falls inside it.
    const std::optional<tUtcTime> dtReturn = pEvent->eEndWhy == eCueEnd::eReturn ? pEvent->dtEnd : std::nullopt;
    // Read before the assignment below overwrites the old event.
    const std::optional<uint64_t> nReturnPts = pEvent->nReturnPts;
    *pEvent = std::move(event);
    // A return at 12:01:00 is kept for a break moved to 12:00:30 to 12:01:30, but dropped if the
    // break now starts at 12:01:10.
    if (dtReturn && *dtReturn > pEvent->dtStart && (!pEvent->dtEnd || *dtReturn < *pEvent->dtEnd)) {
      pEvent->dtEnd = dtReturn;
      pEvent->eEndWhy = eCueEnd::eReturn;
      pEvent->nReturnPts = nReturnPts;
    }
    return fmt::format("its pending break moves to {}{}", timeText(pEvent->dtStart),
                       pEvent->dtEnd ? " to " + timeText(*pEvent->dtEnd) : std::string());
  }
  // The PTS tells a repeat from an event id used again: the same id with another PTS opens a new
  // break. Two cues without a PTS compare equal.
  if (const cEnded* pEnded = findEnded(event.key); pEnded && pEnded->nPts == event.nPts)
    return fmt::format("a repeat: its break ended at {}", timeText(pEnded->dtEnded));
  if (event.dtEnd && *event.dtEnd <= event.dtStart) return "a break of no length: nothing to do";
  if (event.dtEnd && *event.dtEnd <= dtNow) {
    // Remembered so that further repeats are recognised by the check above.
    remember(event, *event.dtEnd);
    return fmt::format("too late: its break ended at {}", timeText(*event.dtEnd));
  }
  std::string sWhat = fmt::format("break from {}", event.dtStart <= dtNow ? std::string("now") : timeText(event.dtStart));
  if (event.dtEnd)
    sWhat += fmt::format(" to {} ({})", timeText(*event.dtEnd), secondsText(*event.dtEnd - std::max(event.dtStart, dtNow)));
  else
    sWhat += fmt::format(" until its return (at most {})", secondsText(m_options.maxBreak));
  // Moved into the list last, because the text above still reads the event.
  m_aEvents.push_back(std::move(event));
  return sWhat;
}

// Gives an event a return as its end. The callers pass a dtAt no earlier than dtNow, so a late
// return ends the break now and not in the past.
std::string cCueInterpreter::end(const cEventKey& key, tUtcTime dtAt, tUtcTime dtNow, std::optional<uint64_t> nPts) {
  cEvent* pEvent = find(key);
  if (!pEvent) {
    if (findEnded(key)) return "its break has already ended";
    return "no break of this event to end";
  }
  // The same return again: the same PTS, placed by a mapping that may have grown more exact since.
  if (pEvent->dtEnd && pEvent->eEndWhy == eCueEnd::eReturn &&
      (*pEvent->dtEnd == dtAt || (nPts && pEvent->nReturnPts == nPts))) {
    pEvent->dtEnd = dtAt;
    return fmt::format("a repeat: its break ends at {}", timeText(dtAt));
  }
  // A return at or before the start leaves nothing to hide. The event is remembered, so a repeat
  // of its start cue does not bring it back.
  if (!pEvent->bStarted && dtAt <= pEvent->dtStart) {
    // The text is made before the erase, after which pEvent is no longer valid.
    const std::string sWhat = fmt::format("it returns before its break from {} starts: the break is dropped",
                                          timeText(pEvent->dtStart));
    remember(*pEvent, dtNow);
    std::erase_if(m_aEvents, [&](const cEvent& e) { return e.key == key; });
    return sWhat;
  }
  // A return can shorten a break but not stretch it: with an end at 12:01:00 from the duration, a
  // return at 12:01:05 changes nothing.
  if (pEvent->dtEnd && *pEvent->dtEnd < dtAt)
    return fmt::format("its break ends earlier, at {} ({})", timeText(*pEvent->dtEnd), cueEndName(pEvent->eEndWhy));
  pEvent->dtEnd = dtAt;
  pEvent->eEndWhy = eCueEnd::eReturn;
  // Kept so that a repeat of this return is known by its PTS even when the clock places it at a
  // slightly different instant.
  pEvent->nReturnPts = nPts;
  return fmt::format("its break ends {}", dtAt <= dtNow ? std::string("now") : "at " + timeText(dtAt));
}

// Removes a pending break at once, but only sets the end of one on air, so that its return goes
// through RunDue like any other.
std::string cCueInterpreter::cancel(const cEventKey& key, tUtcTime dtNow) {
  cEvent* pEvent = find(key);
  if (!pEvent) return findEnded(key) ? "its break has already ended" : "no break of this event to cancel";
  if (!pEvent->bStarted) {
    const std::string sWhat = fmt::format("the pending break from {} is cancelled", timeText(pEvent->dtStart));
    // A repeat of the cancelled start cue, with the same PTS, then finds the event ended and does
    // not queue it again.
    remember(*pEvent, dtNow);
    std::erase_if(m_aEvents, [&](const cEvent& e) { return e.key == key; });
    return sWhat;
  }
  // Keeps the end of the first cancel; a repeat would otherwise push it later.
  if (pEvent->eEndWhy == eCueEnd::eCancel && pEvent->dtEnd) return "a repeat: its break is already cancelled";
  // The programme has called the break off: the data service comes back.
  pEvent->dtEnd = dtNow;
  pEvent->eEndWhy = eCueEnd::eCancel;
  return "its break on air is cancelled and ends now";
}

void cCueInterpreter::OnSection(const cSpliceInfo& info, tUtcTime dtArrival, const cProgrammeClock& clock) {
  // Counted before anything is decided, so encrypted sections and commands that are not acted on
  // are included.
  m_counters.Count(cCueCounters::CommandOf(info.eCommand));
  if (!info.eCommand) {
    log(eLevel::eStreamerLogLevel_INFO,
        fmt::format("encrypted splice_info_section (algorithm {}, cw_index {}): cannot be read, not acted on",
                    info.nEncryptionAlgorithm, info.nCwIndex));
    return;
  }
  if (const auto* pInsert = std::get_if<cSpliceInsert>(&info.command)) return onInsert(info, *pInsert, dtArrival, clock);
  if (const auto* pSignal = std::get_if<cTimeSignal>(&info.command)) return onTimeSignal(info, *pSignal, dtArrival, clock);
  // The optional holds a value here, as an encrypted section has returned above.
  switch (*info.eCommand) {
    case eSpliceCommand::eNull:
      log(eLevel::eStreamerLogLevel_DETAIL, "splice_null");
      return;
    // std::get throws if the variant holds another type, so the parser must keep eCommand and
    // command in step.
    case eSpliceCommand::eSchedule:
      log(eLevel::eStreamerLogLevel_INFO,
          fmt::format("splice_schedule of {} events: not acted on (its times are UTC, not the programme's)",
                      std::get<cSpliceSchedule>(info.command).nEvents));
      return;
    case eSpliceCommand::ePrivate:
      log(eLevel::eStreamerLogLevel_INFO,
          fmt::format("private_command 0x{:08X}: not acted on", std::get<cPrivateCommand>(info.command).nIdentifier));
      return;
    default:
      log(eLevel::eStreamerLogLevel_INFO, fmt::format("{}: nothing to do", spliceCommandName(*info.eCommand)));
      return;
  }
}

void cCueInterpreter::onInsert(const cSpliceInfo& info, const cSpliceInsert& insert, tUtcTime dtArrival,
                               const cProgrammeClock& clock) {
  const cEventKey key{eCueOrigin::eSpliceInsert, insert.nEventId};
  const std::string sCue = fmt::format("splice_insert event {}", insert.nEventId);
  // Handled before the time is looked at: a cancel takes effect on arrival and needs no PCR.
  if (insert.bCancel) {
    log(eLevel::eStreamerLogLevel_INFO, fmt::format("{} cancel: {}", sCue, cancel(key, dtArrival)));
    return;
  }
  const tSpliceTime time = insert.SpliceTime();
  const char* sDirection = insert.bOutOfNetwork ? "out" : "back";
  const std::optional<cPlace> where = place(info, time, insert.bImmediate, dtArrival, clock, m_options.offset);
  if (!where) {
    log(eLevel::eStreamerLogLevel_INFO, fmt::format("{} {} {}: not placed, no PCR of the programme has come yet",
                                                    sCue, sDirection, ptsText(info, time)));
    return;
  }
  std::string sHead = fmt::format("{} {} {}", sCue, sDirection, where->sText);
  if (insert.bOutOfNetwork && insert.duration)
    sHead += fmt::format(", {}{}", secondsText(ticksOf90kHz(insert.duration->nDuration)),
                         insert.duration->bAutoReturn ? " auto-return" : "");
  std::string sWhat;
  if (insert.bOutOfNetwork) {
    cEvent event;
    event.key = key;
    event.sCue = sCue;
    event.dtStart = where->dt;
    event.nPts = where->nPts;
    // Without auto_return the duration still bounds the break, should its return be lost.
    if (insert.duration) {
      // Stored as sent, so that start can tell a repeat from a changed break without comparing
      // computed instants.
      event.nDuration = insert.duration->nDuration;
      // A duration of 2700000 at 90 kHz becomes 2700000 * 1000 / 9 = 300000000 clock ticks, which
      // is 30 s.
      event.dtEnd = where->dt + ticksOf90kHz(insert.duration->nDuration);
    }
    sWhat = start(std::move(event), dtArrival);
  } else {
    // A return placed 1.2 s before its arrival takes effect on arrival; a break that is still
    // pending and starts later is dropped by end.
    sWhat = end(key, std::max(where->dt, dtArrival), dtArrival, where->nPts);
  }
  log(eLevel::eStreamerLogLevel_INFO, sHead + ": " + sWhat);
}

// Places the signal's time once and applies it to each segmentation descriptor, every one an event
// with its own key. What became of them is gathered into a single log line.
void cCueInterpreter::onTimeSignal(const cSpliceInfo& info, const cTimeSignal& signal, tUtcTime dtArrival,
                                   const cProgrammeClock& clock) {
  if (info.aSegmentations.empty()) {
    log(eLevel::eStreamerLogLevel_INFO,
        fmt::format("time_signal {} without a segmentation descriptor: nothing to do", ptsText(info, signal.time)));
    return;
  }
  // A time_signal is given no immediate flag here; one without a time is still placed on arrival.
  const std::optional<cPlace> where = place(info, signal.time, false, dtArrival, clock, m_options.offset);
  if (!where) {
    log(eLevel::eStreamerLogLevel_INFO, fmt::format("time_signal {}: not placed, no PCR of the programme has come yet",
                                                    ptsText(info, signal.time)));
    return;
  }
  std::string sLine = "time_signal " + where->sText;
  for (const cSegmentationDescriptor& segmentation : info.aSegmentations) {
    const cEventKey key{eCueOrigin::eSegmentation, segmentation.nEventId};
    const std::string sCue = fmt::format("{} (0x{:02X}) event {}", cSegmentationDescriptor::TypeName(segmentation.nTypeId),
                                         segmentation.nTypeId, segmentation.nEventId);
    std::string sWhat;
    const std::string sSegment = segmentation.nSegmentsExpected > 0 ? fmt::format(
        ", segment {} of {}", segmentation.nSegmentNum, segmentation.nSegmentsExpected) : std::string();
    // Checked before the type, so a cancel is never taken for a start or an end.
    if (segmentation.bCancel) {
      sLine += fmt::format("; segmentation event {} cancel: {}", segmentation.nEventId, cancel(key, dtArrival));
      continue;
    }
    if (segmentation.IsBreakStart()) {
      cEvent event;
      event.key = key;
      event.nSegmentationType = segmentation.nTypeId;
      event.sCue = "time_signal " + sCue;
      event.dtStart = where->dt;
      event.nPts = where->nPts;
      event.nDuration = segmentation.nDuration;
      if (segmentation.nDuration) event.dtEnd = where->dt + ticksOf90kHz(*segmentation.nDuration);
      sWhat = start(std::move(event), dtArrival);
      if (segmentation.nDuration) sWhat = secondsText(ticksOf90kHz(*segmentation.nDuration)) + ": " + sWhat;
    } else if (segmentation.IsBreakEnd()) {
      sWhat = end(key, std::max(where->dt, dtArrival), dtArrival, where->nPts);
    } else {
      // Counts only descriptors that neither start nor end a break; cancels have been dealt with
      // above.
      m_counters.CountIgnoredSegmentation();
      sWhat = "no break: ignored";
    }
    sLine += fmt::format("; {}{}: {}", sCue, sSegment, sWhat);
  }
  log(eLevel::eStreamerLogLevel_INFO, sLine);
}

// Counts every malformed section but logs at most one per malformedLogInterval. With an interval
// of 60 s and a line at 12:00:00, sections at 12:00:10 and 12:00:20 are only counted, and one at
// 12:01:05 is logged with "2 more malformed since 12:00:00.000".
void cCueInterpreter::OnMalformed(const cSpliceParseResult& result, tUtcTime dtArrival) {
  m_counters.CountMalformed();
  if (m_dtMalformedLogged && dtArrival < *m_dtMalformedLogged + m_options.malformedLogInterval) {
    ++m_nMalformedUnlogged;
    return;
  }
  std::string sLine = fmt::format("malformed splice_info_section, not acted on: {} (at byte {})", result.sDescription,
                                  result.nOffset);
  // The count rises only once a line has been logged, so m_dtMalformedLogged is set whenever it is
  // above zero.
  if (m_nMalformedUnlogged > 0)
    sLine += fmt::format("; {} more malformed since {}", m_nMalformedUnlogged, timeText(*m_dtMalformedLogged));
  m_dtMalformedLogged = dtArrival;
  m_nMalformedUnlogged = 0;
  log(eLevel::eStreamerLogLevel_WARNING, sLine);
}

// The earliest start of a pending event or end of a started one, possibly already past; nullopt
// when there are no events. A new cue can change it, so it has to be asked again after OnSection.
std::optional<tUtcTime> cCueInterpreter::NextDue() const {
  std::optional<tUtcTime> dtNext;
  for (const cEvent& event : m_aEvents) {
    const tUtcTime dt = event.bStarted ? endOf(event).first : event.dtStart;
    if (!dtNext || dt < *dtNext) dtNext = dt;
  }
  return dtNext;
}

// Handles one event per pass, in order of time, until nothing is due. Each pass that goes on
// either marks an event started or erases one, so the loop ends. A late call thus catches up on
// several starts and ends in their proper order.
void cCueInterpreter::RunDue(tUtcTime dtNow, std::vector<tAction>& aActions) {
  for (;;) {
    // Starts come before ends at the same instant, so that back-to-back breaks stay one.
    cEvent* pStart = nullptr;
    cEvent* pEnd = nullptr;
    for (cEvent& event : m_aEvents) {
      if (!event.bStarted && event.dtStart <= dtNow && (!pStart || event.dtStart < pStart->dtStart)) pStart = &event;
      if (event.bStarted && endOf(event).first <= dtNow && (!pEnd || endOf(event).first < endOf(*pEnd).first))
        pEnd = &event;
    }
    // If one break ends and another starts at 12:01:00, the second starts first and finds m_onAir
    // set; the end of the first then leaves a started event, and no return is sent between them.
    if (pStart && (!pEnd || pStart->dtStart <= endOf(*pEnd).first)) {
      cEvent& event = *pStart;
      const auto [dtEnd, eWhy] = endOf(event);
      if (dtEnd <= dtNow) {
        // Its whole break lies in the past: nothing to show of it.
        log(eLevel::eStreamerLogLevel_INFO,
            fmt::format("{}: its break from {} to {} was missed", event.sCue, timeText(event.dtStart), timeText(dtEnd)));
        remember(event, dtEnd);
        // Compares addresses, as event refers into the list; it must not be used after this.
        std::erase_if(m_aEvents, [&](const cEvent& e) { return &e == &event; });
        continue;
      }
      // Set before plannedEndOfBreak is called below, which looks at started events only.
      event.bStarted = true;
      // The break is already out, so this event only prolongs it and adds no second action.
      if (m_onAir) {
        log(eLevel::eStreamerLogLevel_INFO, fmt::format("{} starts inside the break of {}: the data service stays hidden",
                                                        event.sCue, m_onAir->sCue));
        continue;
      }
      m_onAir = cCueBreak{event.key.eOrigin, event.key.nEventId, event.nSegmentationType, event.sCue, event.dtStart,
                          plannedEndOfBreak()};
      log(eLevel::eStreamerLogLevel_INFO,
          fmt::format("break out for {}: splice time {}{}", event.sCue, timeText(event.dtStart),
                      dtNow - event.dtStart >= std::chrono::milliseconds(1)
                          ? fmt::format(", {} late", secondsText(dtNow - event.dtStart))
                          : std::string()));
      aActions.emplace_back(*m_onAir);
      continue;
    }
    if (!pEnd) return;
    // A copy, because the erase below invalidates pEnd while the log line and the return still
    // need the event.
    const cEvent event = *pEnd;
    const auto [dtEnd, eWhy] = endOf(event);
    remember(event, dtEnd);
    std::erase_if(m_aEvents, [&](const cEvent& e) { return e.key == event.key; });
    // Another started event keeps the data service hidden; the return waits for the last one.
    if (std::any_of(m_aEvents.begin(), m_aEvents.end(), [](const cEvent& e) { return e.bStarted; })) {
      log(eLevel::eStreamerLogLevel_INFO, fmt::format("{} ends ({}); the break goes on", event.sCue, cueEndName(eWhy)));
      continue;
    }
    m_onAir.reset();
    log(eLevel::eStreamerLogLevel_INFO, fmt::format("break return for {} ({}): splice time {}", event.sCue,
                                                    cueEndName(eWhy), timeText(dtEnd)));
    // Names the event that ended last, which need not be the one that opened the break.
    aActions.emplace_back(cCueReturn{event.key.eOrigin, event.key.nEventId, event.sCue, dtEnd, eWhy});
  }
}

cCueInterpreter::cState cCueInterpreter::get_State() const {
  cState state;
  state.onAir = m_onAir;
  // Computed afresh, since cues and overlapping events may have changed the end after m_onAir was
  // filled.
  if (state.onAir) state.onAir->dtPlannedEnd = plannedEndOfBreak();
  state.nPending = static_cast<size_t>(std::count_if(m_aEvents.begin(), m_aEvents.end(), [](const cEvent& e) { return !e.bStarted; }));
  return state;
}

}  // namespace Brenlow::Streamer::Tool::Cues
