#include "tools/streamer/channel/cBreakAutomation.h"

namespace Brenlow::Streamer::Tool {

cBreakAutomation::cBreakAutomation(IBreakControl& control, const std::vector<eTriggerType>& aTriggers,
                                   std::chrono::milliseconds breakLength)
    : m_control(control), m_nBreakLengthMs(breakLength.count()) {
  for (size_t n = 0; n < aTriggers.size(); ++n)
    if (aTriggers[n] == eTriggerType_PAUSE_PRODUCTION) m_anPauseModules.insert(static_cast<int64_t>(n));
}

void cBreakAutomation::OnPlayStarting(bool bStartPaused) {
  if (m_anPauseModules.contains(0)) m_control.PrepareToPause();
  if (bStartPaused) {
    m_nState.store(cStreamer::eStreamerStreamState_PAUSED);
    m_control.ScheduleResume(get_BreakLength());
  }
}

void cBreakAutomation::OnModuleOnAir(const cModuleOnAir& module) {
  bool bPause = false;
  switch (module.eKind) {
    case eModuleKind_DATA:
    case eModuleKind_LIVE_RESUME:
      if (m_anPauseModules.contains(module.nDataModule + 1)) m_control.PrepareToPause();
      // Announced, the pause trigger goes out as itself; too late, as a freeze-clock trigger.
      bPause = m_anPauseModules.contains(module.nDataModule) &&
               (module.eTrigger == eTriggerType_PAUSE_PRODUCTION || module.eTrigger == eTriggerType_FREEZE_CLOCK);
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
  m_control.PauseContent();
  m_control.ScheduleResume(get_BreakLength());
}

void cBreakAutomation::OnStateChanged(int32_t nState) { m_nState.store(nState); }

void cBreakAutomation::OnResumeDue() {
  if (m_nState.load() == cStreamer::eStreamerStreamState_PAUSED) m_control.ResumeContent();
}

}  // namespace Brenlow::Streamer::Tool
