/*
 * Decides which calls a play's automation owes after each module that has left. The constructor
 * collects the indexes of the pause-trigger modules once, and onModuleLeft only looks them up,
 * leaving it to the caller to act on the flags.
 */
#include "tools/streamer/breakAutomation.h"

namespace Brenlow::Streamer::Tool {

cBreakAutomation::cBreakAutomation(const std::vector<eTriggerType>& aTriggers,
                                   std::optional<std::chrono::milliseconds> breakLength)
    : m_breakLength(breakLength) {
  for (size_t n = 0; n < aTriggers.size(); ++n)
    if (aTriggers[n] == eTriggerType_PAUSE_PRODUCTION) m_anPauseModules.insert(static_cast<int64_t>(n));
}

cBreakAutomation::cActions cBreakAutomation::onModuleLeft(const cSendThreadModel::cSentModule& module) const {
  cActions actions;
  if (!get_Active()) return actions;
  using eKind = cSendThreadModel::eSendKind;
  switch (module.eKind) {
    // With a pause trigger at index 5, module 4 sets bPrepareToPause and module 5 sets bPause.
    case eKind::eRegular:
    case eKind::eLiveResume:
      actions.bPrepareToPause = m_anPauseModules.contains(module.nDataIndex + 1);
      actions.bPause = m_anPauseModules.contains(module.nDataIndex);
      break;
    case eKind::eFreezeRepeat:
      actions.bPause = true;  // a segment ended without a pause trigger that went out as one
      break;
    case eKind::eGeneratedPause:
    case eKind::eLivePause:
      break;
  }
  return actions;
}

}  // namespace Brenlow::Streamer::Tool
