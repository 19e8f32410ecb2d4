#include "tools/streamer/sendThreadWatch.h"

namespace Brenlow::Streamer::Tool {

void cSendThreadWatch::onActivity() {
  m_bBetweenCycles = false;
  m_bCycleTail = false;
  m_bPacingSleep = false;
}

void cSendThreadWatch::onSleepBegin() {
  m_bBetweenCycles = false;
  // A skip may lengthen the announced sleep, but the first sleep after the line is the pacing one.
  m_bPacingSleep = m_bCycleTail;
  m_bCycleTail = false;
}

void cSendThreadWatch::onSleepEnd() {
  m_bBetweenCycles = m_bPacingSleep;
  m_bPacingSleep = false;
}

void cSendThreadWatch::onCycleEnd(int32_t nSleepBetweenModules, tSteadyTime now) {
  m_bBetweenCycles = false;
  m_bCycleTail = true;
  m_bPacingSleep = false;
  m_nTailSleep = nSleepBetweenModules;
  m_cycleEnd = now;
}

bool cSendThreadWatch::isBetweenCycles(tSteadyTime now) const {
  if (m_bBetweenCycles) return true;
  return m_bCycleTail && m_nTailSleep <= 0 && now - m_cycleEnd >= smk_quietAfterCycleEnd;
}

}  // namespace Brenlow::Streamer::Tool
