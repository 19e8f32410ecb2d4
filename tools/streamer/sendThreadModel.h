#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer::Tool {

// The host program's picture of the library's send loop: from the data file's triggers, the
// control calls in the order the host made them, two milestones the send thread reports in its
// log, and the packets it hands out, it tells which module of the data file each module on air
// is (a freeze-clock repeat, a generated pause, a live pause or resume included) and where the
// loop will read next. Not thread-safe; its owner guards it.
class cSendThreadModel {
public:
  enum class eSendKind { eRegular, eFreezeRepeat, eGeneratedPause, eLivePause, eLiveResume };
  enum class eHelperSend { eNone, eLivePause, eLiveResume };

  // One module that has left, by its last packet.
  struct cSentModule {
    eSendKind eKind = eSendKind::eRegular;
    int64_t nDataIndex = -1;  // the data-file module it carries
    bool bLiveBlock = false;  // a live-data block went with it or in its place
  };

  // Callback calls per module: a data-file module, and a cycle that sends a live-data block.
  struct cUnits {
    int32_t nStatic = 1;
    int32_t nWithLiveBlock = 1;
  };

  cSendThreadModel(std::vector<eTriggerType> aTriggers, bool bUsesSegments, cUnits units);

  // Host calls.
  void onPrepareToPause();
  void onPauseContent();
  void onResumeContent();
  void onSkip(int32_t nSkipTimeMs);
  void onLiveData(int64_t nFullBlocks);

  // The send thread's milestones: it waits for the resume; a cycle's send is done (a pending
  // skip is applied there).
  void onWaitingForResume();
  void onCycleEnd();

  // A packet of the send thread; the module when this was its last packet.
  std::optional<cSentModule> onSendThreadPacket();

  // What the host's next live pause or resume call sends, and one of its packets.
  void set_HelperSend(eHelperSend eSend) { m_eHelperSend = eSend; }
  std::optional<cSentModule> onHelperPacket();

  // Blocked in the wait for a resume, with no resume signalled.
  bool isWaitingForResume() const { return m_eWait == eWait::eWaiting; }
  // A pause asked for that the send thread has not handled yet, or the thread waits in one.
  bool isPaused() const { return m_bPauseRequested || m_bPauseDeferred || m_eWait == eWait::eWaiting; }
  // Repeating the module before a segment boundary until the host pauses.
  bool isFreezing() const { return m_bFreezing; }
  // The data-file module the loop reads next.
  int64_t get_NextIndex() const { return m_nPos; }

private:
  enum class eWait { eNone, eWaiting, ePostResume };
  struct cPending {
    cSentModule module;
    int32_t nPacketsLeft = 0;
  };

  cPending nextSend();
  cPending withLiveIntake(eSendKind eKind, int64_t nIndex);
  void finishPauseHandling();
  int64_t count() const { return static_cast<int64_t>(m_aTriggers.size()); }
  eTriggerType triggerAt(int64_t n) const { return m_aTriggers[static_cast<size_t>(n)]; }

  const std::vector<eTriggerType> m_aTriggers;
  const bool m_bUsesSegments;
  const cUnits m_units;

  int64_t m_nPos = 0;
  bool m_bExpectingPause = false;
  bool m_bSentPause = false;
  bool m_bExpectingResume = false;
  bool m_bFreezing = false;
  bool m_bPauseRequested = false;   // the next cycle top runs pause handling
  bool m_bPauseDeferred = false;    // asked while the thread finishes the cycle it resumed into
  bool m_bGeneratedPauseSent = false;
  int64_t m_nGeneratedPauseIndex = 0;
  bool m_bResumePending = false;
  eWait m_eWait = eWait::eNone;
  uint32_t m_nPendingSkipMs = 0;   // wraps as the library's 32-bit sum does
  std::deque<int64_t> m_aQueuedLiveBlocks;
  std::optional<int64_t> m_nOpenLiveBlocks;
  std::optional<cPending> m_sending;
  eHelperSend m_eHelperSend = eHelperSend::eNone;
  std::optional<cPending> m_helperSending;
};

}  // namespace Brenlow::Streamer::Tool
