#include "tools/streamer/sendThreadModel.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool {

cSendThreadModel::cSendThreadModel(std::vector<eTriggerType> aTriggers, bool bUsesSegments, cUnits units)
    : m_aTriggers(std::move(aTriggers)), m_bUsesSegments(bUsesSegments), m_units(units) {}

void cSendThreadModel::onPrepareToPause() { m_bExpectingPause = true; }

void cSendThreadModel::onPauseContent() {
  m_bResumePending = false;  // PauseContent clears a resume signalled before it
  switch (m_eWait) {
    case eWait::eWaiting:
      // The state is PAUSED already, and the thread sets RUNNING once it is released.
      return;
    case eWait::ePostResume:
      // The thread is past the top of the cycle it resumed into; the pause takes the next one.
      m_bPauseDeferred = true;
      return;
    case eWait::eNone:
      m_bPauseRequested = true;
      m_bFreezing = false;
      return;
  }
}

void cSendThreadModel::onResumeContent() {
  if (m_eWait == eWait::eWaiting)
    m_eWait = eWait::ePostResume;
  else
    m_bResumePending = true;
}

void cSendThreadModel::onSkip(int32_t nSkipTimeMs) { m_nPendingSkipMs += static_cast<uint32_t>(nSkipTimeMs); }

void cSendThreadModel::onLiveData(int64_t nFullBlocks) { m_aQueuedLiveBlocks.push_back(std::max<int64_t>(0, nFullBlocks)); }

void cSendThreadModel::onCycleEnd() {
  const int32_t s = static_cast<int32_t>(m_nPendingSkipMs);
  m_nPendingSkipMs = 0;
  if (s == 0) return;
  // Whole modules of 2000 ms; a forward rest skips one module more, a backward rest none.
  int64_t nModules = s / 2000;
  if (s > 0 && s % 2000 != 0) ++nModules;
  m_nPos = std::max<int64_t>(0, m_nPos + nModules);
}

void cSendThreadModel::finishPauseHandling() {
  if (!m_bPauseRequested) return;
  if (m_bUsesSegments && (m_bGeneratedPauseSent || m_nPos != 0)) {
    // The loop reads on from the generated pause's module (or from where it stood) to the next
    // resume trigger, and stands before it.
    const int64_t nStart = m_bGeneratedPauseSent ? m_nGeneratedPauseIndex : m_nPos;
    int64_t n = nStart;
    if (n >= count() || triggerAt(n) != eTriggerType_RESUME_PRODUCTION) {
      n = std::max<int64_t>(nStart + 1, 0);
      while (n < count() && triggerAt(n) != eTriggerType_RESUME_PRODUCTION) ++n;
    }
    m_nPos = std::min(n, count());
  }
  m_bExpectingPause = false;
  m_bSentPause = false;
  m_bPauseRequested = false;
  m_bFreezing = false;
  m_bGeneratedPauseSent = false;
  m_bExpectingResume = true;  // set after the resume; nothing reads it before
}

void cSendThreadModel::onWaitingForResume() {
  // Cycles that sent nothing (a resume trigger met unannounced) may come before the wait.
  for (int64_t nGuard = 0; !m_bPauseRequested && !m_bFreezing && nGuard <= count(); ++nGuard) {
    if (m_nPos >= count() || !m_bUsesSegments || triggerAt(m_nPos) != eTriggerType_RESUME_PRODUCTION ||
        m_bExpectingResume || !m_bSentPause)
      break;
    m_bPauseRequested = true;  // the thread pauses itself and clears any resume signalled
    m_bResumePending = false;
  }
  finishPauseHandling();
  if (m_bResumePending) {
    m_bResumePending = false;
    m_eWait = eWait::ePostResume;
  } else {
    m_eWait = eWait::eWaiting;
  }
}

cSendThreadModel::cPending cSendThreadModel::withLiveIntake(eSendKind eKind, int64_t nIndex) {
  bool bLive = false;
  if (!m_nOpenLiveBlocks && !m_aQueuedLiveBlocks.empty()) {
    m_nOpenLiveBlocks = m_aQueuedLiveBlocks.front();
    m_aQueuedLiveBlocks.pop_front();
  }
  if (m_nOpenLiveBlocks) {
    if (*m_nOpenLiveBlocks > 0) {
      --*m_nOpenLiveBlocks;
      bLive = true;
    } else {
      m_nOpenLiveBlocks.reset();  // the short block ends the item; the next one waits a cycle
    }
  }
  return {{eKind, nIndex, bLive}, bLive ? m_units.nWithLiveBlock : m_units.nStatic};
}

cSendThreadModel::cPending cSendThreadModel::nextSend() {
  bool bResumedIntoCycle = m_eWait == eWait::ePostResume;
  m_eWait = eWait::eNone;
  for (int64_t nGuard = 0; nGuard <= 2 * count() + 2; ++nGuard) {
    if (!bResumedIntoCycle) {
      if (m_bPauseRequested) {
        if (!m_bGeneratedPauseSent && m_bUsesSegments && m_nPos != 0 && !m_bSentPause) {
          m_bGeneratedPauseSent = true;
          m_nGeneratedPauseIndex = m_nPos < count() ? m_nPos : count() - 1;
          return {{eSendKind::eGeneratedPause, m_nGeneratedPauseIndex, false}, m_units.nStatic};
        }
        finishPauseHandling();  // the wait's log line never came; the thread was resumed
      }
      if (m_bFreezing) return withLiveIntake(eSendKind::eFreezeRepeat, m_nPos - 1);
    }
    bResumedIntoCycle = false;
    if (m_bPauseDeferred) {
      m_bPauseRequested = true;
      m_bPauseDeferred = false;
    }
    if (m_nPos >= count()) break;
    const int64_t n = m_nPos++;
    if (m_bUsesSegments) {
      const eTriggerType eType = triggerAt(n);
      if (eType == eTriggerType_PAUSE_PRODUCTION) {
        m_bExpectingResume = false;
        if (m_bExpectingPause) m_bSentPause = true;
      } else if (eType == eTriggerType_RESUME_PRODUCTION) {
        if (m_bExpectingResume) {
          m_bExpectingResume = false;
        } else {
          // The end of the segment: back up and hold there, or pause after an announced pause.
          --m_nPos;
          if (!m_bPauseRequested) {
            if (m_bSentPause) {
              m_bPauseRequested = true;
              m_bResumePending = false;
            } else {
              m_bFreezing = true;
            }
          }
          continue;
        }
      }
    }
    return withLiveIntake(eSendKind::eRegular, n);
  }
  return {{eSendKind::eRegular, -1, false}, m_units.nStatic};
}

std::optional<cSendThreadModel::cSentModule> cSendThreadModel::onSendThreadPacket() {
  if (!m_sending) m_sending = nextSend();
  if (--m_sending->nPacketsLeft > 0) return std::nullopt;
  const cSentModule module = m_sending->module;
  m_sending.reset();
  return module;
}

std::optional<cSendThreadModel::cSentModule> cSendThreadModel::onHelperPacket() {
  if (!m_helperSending) {
    cSentModule module;
    if (m_eHelperSend == eHelperSend::eLiveResume) {
      // The live resume sends the module the loop would read next, and the loop goes on after it.
      module = {eSendKind::eLiveResume, m_nPos, false};
      m_nPos = std::min(m_nPos + 1, count());
    } else {
      module = {eSendKind::eLivePause, m_nPos - 1, false};
    }
    m_helperSending = cPending{module, m_units.nStatic};
  }
  if (--m_helperSending->nPacketsLeft > 0) return std::nullopt;
  const cSentModule module = m_helperSending->module;
  m_helperSending.reset();
  return module;
}

}  // namespace Brenlow::Streamer::Tool
