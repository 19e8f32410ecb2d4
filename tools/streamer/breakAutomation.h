#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Streamer/triggers/eTriggerType.h"
#include "tools/streamer/sendThreadModel.h"

namespace Brenlow::Streamer::Tool {

// The playout automation of `play --breaks`: it announces each break once the module before a
// pause-trigger module has left, pauses once the pause-trigger module (or, at a segment end
// without one, the first freeze-clock repeat) has left, and resumes a break after its length of
// stream time. Holds no state of a play; thread-safe for reading.
class cBreakAutomation {
public:
  struct cActions {
    bool bPrepareToPause = false;
    bool bPause = false;
  };

  // Inactive without a break length.
  cBreakAutomation(const std::vector<eTriggerType>& aTriggers, std::optional<std::chrono::milliseconds> breakLength);

  bool get_Active() const noexcept { return m_breakLength.has_value(); }
  std::chrono::milliseconds get_BreakLength() const noexcept { return m_breakLength.value_or(std::chrono::milliseconds{0}); }

  // A pause trigger on the very first module is announced before the play starts.
  bool get_PrepareAtStart() const noexcept { return get_Active() && m_anPauseModules.contains(0); }

  // The calls due once that module has left.
  cActions onModuleLeft(const cSendThreadModel::cSentModule& module) const;

private:
  std::set<int64_t> m_anPauseModules;
  std::optional<std::chrono::milliseconds> m_breakLength;
};

}  // namespace Brenlow::Streamer::Tool
