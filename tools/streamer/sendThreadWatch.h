#pragma once

#include <chrono>
#include <cstdint>

namespace Brenlow::Streamer::Tool {

// Tells from the send thread's calls into the host (clock, output callback, the cycle-end log
// line) whether it stands between two cycles with nothing left to do before the next one: the
// place where a live pause holds it. Not thread-safe; its owner guards it.
class cSendThreadWatch {
public:
  using tSteadyTime = std::chrono::steady_clock::time_point;

  // How long the thread must stay quiet after a cycle end without a pacing sleep.
  static constexpr std::chrono::milliseconds smk_quietAfterCycleEnd{20};

  // The thread read the clock or handed out a packet.
  void onActivity();
  void onSleepBegin();
  void onSleepEnd();
  // The cycle-end log line with the pacing sleep it announces.
  void onCycleEnd(int32_t nSleepBetweenModules, tSteadyTime now);

  // True once the pacing sleep that ends a cycle has returned, or a cycle ended without one and
  // the thread has stayed quiet since.
  bool isBetweenCycles(tSteadyTime now) const;

private:
  bool m_bCycleTail = false;    // after the cycle-end line, before its pacing sleep
  bool m_bPacingSleep = false;  // in the pacing sleep
  bool m_bBetweenCycles = false;
  int32_t m_nTailSleep = 0;
  tSteadyTime m_cycleEnd{};
};

}  // namespace Brenlow::Streamer::Tool
