#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/cBreakPlan.h"

namespace Brenlow::Streamer::Tool {

// What the break automation's calls go to: the host's control of the one play it runs.
class IBreakControl {
public:
  virtual ~IBreakControl() = default;
  virtual void PrepareToPause() = 0;
  virtual void PauseContent() = 0;
  virtual void ResumeContent() = 0;
  // Calls cBreakAutomation::OnResumeDue once this much stream time (the streamer's clock) has
  // passed; 0: at once, but not from inside this call.
  virtual void ScheduleResume(std::chrono::milliseconds after) = 0;
};

// The playout automation of a play with breaks, driven by the play's events alone: it announces
// each break (PrepareToPause) once the module before a pause-trigger module has gone out, pauses
// once the pause-trigger module has gone out (or, at a segment end it was too late to announce,
// the first freeze-clock trigger), and resumes each break after its length. The pause-trigger
// modules are those of the data file, found as `inspect` finds them. A host feeds it the events
// of its observer; the calls are made on the thread of the event, so they take effect before the
// send thread reads on. An operator's own pause or resume comes first: the automation neither
// pauses a paused play nor resumes one that is running. A plan gives each break its own length (a
// schedule's breaks); a production without segments then pauses after the modules it names.
// Safe from any thread.
class cBreakAutomation {
public:
  // aTriggers: the trigger type of each module of the data file.
  cBreakAutomation(IBreakControl& control, const std::vector<eTriggerType>& aTriggers, std::chrono::milliseconds breakLength);
  cBreakAutomation(IBreakControl& control, const std::vector<eTriggerType>& aTriggers, cBreakPlan plan);

  // The length of the breaks the plan names none for, from the next one on (a reload).
  void set_BreakLength(std::chrono::milliseconds breakLength) noexcept { m_nOtherLengthMs.store(breakLength.count()); }

  // Before PlayContent: a pause trigger on the very first module is announced before it leaves;
  // a play started paused resumes after the plan's time for it.
  void OnPlayStarting(bool bStartPaused);
  void OnModuleOnAir(const cModuleOnAir& module);
  void OnStateChanged(int32_t nState);
  void OnResumeDue();

private:
  std::chrono::milliseconds lengthAfter(int64_t nModule) const;

  IBreakControl& m_control;
  std::set<int64_t> m_anPauseModules;  // the pause-trigger modules
  std::set<int64_t> m_anPlainBreaks;   // without segments: the plan's modules to pause after
  const cBreakPlan m_plan;
  std::atomic<int64_t> m_nOtherLengthMs;  // the plan's otherLength, as a reload may change it
  std::atomic<int32_t> m_nState{cStreamer::eStreamerStreamState_STOPPED};
};

}  // namespace Brenlow::Streamer::Tool
