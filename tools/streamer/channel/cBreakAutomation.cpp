/*
 * Turns the events of a play into announce, pause and resume calls on IBreakControl. The
 * constructor works out which modules to pause after; OnModuleOnAir pauses and books a resume,
 * which comes back through OnResumeDue. Both consult the state last stored by OnStateChanged, so
 * that an operator's call wins.
 */
#include "tools/streamer/channel/cBreakAutomation.h"

namespace Brenlow::Streamer::Tool {

cBreakAutomation::cBreakAutomation(IBreakControl& control, const std::vector<eTriggerType>& aTriggers,
                                   std::chrono::milliseconds breakLength)
    : cBreakAutomation(control, aTriggers, cBreakPlan::Uniform(breakLength)) {}

// m_nOtherLengthMs reads m_plan, not the moved-from parameter, which relies on m_plan being
// declared before it.
cBreakAutomation::cBreakAutomation(IBreakControl& control, const std::vector<eTriggerType>& aTriggers, cBreakPlan plan)
    : m_control(control), m_plan(std::move(plan)), m_nOtherLengthMs(m_plan.otherLength.count()) {
  for (size_t n = 0; n < aTriggers.size(); ++n)
    if (aTriggers[n] == eTriggerType_PAUSE_PRODUCTION) m_anPauseModules.insert(static_cast<int64_t>(n));
  // A pause inside a segment would drop the rest of it: only a production without segments
  // pauses between any two modules.
  if (m_anPauseModules.empty())
    for (const auto& [nModule, length] : m_plan.breaks) m_anPlainBreaks.insert(nModule);
}

// A length named in the plan is kept, even 0; set_BreakLength reaches only the modules it does not
// name.
std::chrono::milliseconds cBreakAutomation::lengthAfter(int64_t nModule) const {
  const auto found = m_plan.breaks.find(nModule);
  return found == m_plan.breaks.end() ? std::chrono::milliseconds(m_nOtherLengthMs.load()) : found->second;
}

void cBreakAutomation::OnPlayStarting(bool bStartPaused) {
  if (m_anPauseModules.contains(0)) m_control.PrepareToPause();
  if (bStartPaused) {
    // Stored ahead of any state event, so that a resume falling due early is not dropped by
    // OnResumeDue.
    m_nState.store(cStreamer::eStreamerStreamState_PAUSED);
    if (m_plan.startPaused) m_control.ScheduleResume(*m_plan.startPaused);
  }
}

void cBreakAutomation::OnModuleOnAir(const cModuleOnAir& module) {
  bool bPause = false;
  switch (module.eKind) {
    case eModuleKind_DATA:
    case eModuleKind_LIVE_RESUME:
      // With a pause trigger at module 5, module 4 announces it here and module 5 then pauses.
      if (m_anPauseModules.contains(module.nDataModule + 1)) m_control.PrepareToPause();
      // Announced, the pause trigger goes out as itself; too late, as a freeze-clock trigger.
      bPause = (m_anPauseModules.contains(module.nDataModule) &&
                (module.eTrigger == eTriggerType_PAUSE_PRODUCTION || module.eTrigger == eTriggerType_FREEZE_CLOCK)) ||
               (module.eKind == eModuleKind_DATA && m_anPlainBreaks.contains(module.nDataModule));
      break;
    case eModuleKind_FREEZE_CLOCK:
      bPause = true;  // a segment ended with no pause trigger that went out as one
      break;
    case eModuleKind_GENERATED_PAUSE:
    case eModuleKind_LIVE_PAUSE:
    case eModuleKind_LIVE_DATA:
      break;
  }
  if (!bPause || m_nState.load() == cStreamer::eStreamerStreamState_PAUSED) return;
  // The pause must come first: a break of 0 is resumed at once, and OnResumeDue does nothing
  // unless the state is PAUSED.
  m_control.PauseContent();
  m_control.ScheduleResume(lengthAfter(module.nDataModule));
}

void cBreakAutomation::OnStateChanged(int32_t nState) { m_nState.store(nState); }

// If an operator has resumed meanwhile, the state is no longer PAUSED and the booked resume has no
// effect.
void cBreakAutomation::OnResumeDue() {
  if (m_nState.load() == cStreamer::eStreamerStreamState_PAUSED) m_control.ResumeContent();
}

}  // namespace Brenlow::Streamer::Tool
