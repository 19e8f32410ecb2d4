#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/cBreakAutomation.h"
#include "tools/streamer/channel/cHelperThread.h"
#include "tools/streamer/channel/cSendThreadActivity.h"
#include "tools/streamer/common/cFastClock.h"
#include "tools/streamer/common/cStderrWriter.h"
#include "tools/streamer/play/commandSchedule.h"
#include "tools/streamer/play/operatorCommands.h"

namespace Brenlow::Streamer::Tool {

// What a play is made of, for its controller.
struct cPlaySetup {
  cStreamer* pStreamer = nullptr;
  int32_t nPlaytimeId = 0;
  std::string sTransportSuffix;
  std::shared_ptr<cClock> pClock;    // the streamer's clock
  cFastClock* pFastClock = nullptr;  // the same clock in fast mode, else none
  std::vector<eTriggerType> aTriggers;  // of each data-file module
  std::optional<std::chrono::milliseconds> breakLength;  // the break automation runs with one
  bool bUsesSegments = false;
  std::vector<cScheduledCommand> aSchedule;
  bool bStartPaused = false;
  std::optional<int64_t> nMaxModules;  // stop once this many modules have gone out
  uint64_t nDataBytes = 0;
  int32_t nModuleSize = 0;
  cStderrWriter* pConsole = nullptr;
  // The output's own account (datagrams, send errors), added to the status; none: nothing added.
  std::function<std::string()> outputStatus;
};

// Runs one play on the calling thread: starts it, carries out operator commands (typed,
// scheduled, and the break automation's resumes) at their stream times, and ends it at the end
// of the data, on stop, or on a failure. It follows the play by its events alone. In fast mode
// it is a participant of the fast clock: it sleeps on the clock until its next command is due,
// so the clock reaches that time only once every other thread of the play sleeps or waits.
// Public operations are safe from any thread.
class cPlayController final : public IStreamerObserver, private IBreakControl {
public:
  explicit cPlayController(cPlaySetup setup);
  ~cPlayController() override;
  cPlayController(const cPlayController&) = delete;
  cPlayController& operator=(const cPlayController&) = delete;

  // The observer to set on the streamer; it lives as long as the controller.
  std::shared_ptr<IStreamerObserver> get_Observer() { return std::shared_ptr<IStreamerObserver>(std::shared_ptr<void>(), this); }

  // Starts the play and runs it to its end; 0, or 1 after a failure whose line it wrote.
  int Run();

  void OnInputLine(std::string sLine);
  void OnInputClosed();
  void OnStopSignal();
  void OnSinkFailure(const std::string& sMessage);
  // After the sink has taken a packet; from the library's threads, without a lock.
  void OnPacket() noexcept { m_nPackets.fetch_add(1, std::memory_order_relaxed); }

  // IStreamerObserver
  void OnModuleOnAir(const cModuleOnAir& module) override;
  void OnStateChanged(int32_t nPlaytimeId, int32_t nState) override;
  void OnWaitingForResume(int32_t nPlaytimeId, int64_t nNextDataModule) override;
  void OnHeldForLivePause(int32_t nPlaytimeId) override;
  void OnPlayEnded(int32_t nPlaytimeId, ePlayEnd eEnd, const std::string& sFailure) override;

private:
  using tLock = std::unique_lock<std::mutex>;
  enum class eLane { eOperator, eAutomation };

  struct cEvent {
    tUtcTime dtDue{};
    uint64_t nSeq = 0;
    eLane lane = eLane::eOperator;
    cOperatorCommand command;  // operator lane; the automation lane's only event is a resume
    std::string sOrigin;
    bool bConfirm = false;     // typed: the operator sees that it was done
  };

  // IBreakControl
  void PrepareToPause() override;
  void PauseContent() override;
  void ResumeContent() override;
  void ScheduleResume(std::chrono::milliseconds after) override;

  void changedLocked();
  void postLocked(cEvent event);
  std::optional<cEvent> takeRunnableLocked(tUtcTime dtLimit);
  std::optional<tUtcTime> nextDueLocked() const;
  void execute(tLock& lock, const cEvent& event);
  void executeCommand(tLock& lock, const cEvent& event);
  void startHelperLocked(std::function<void()> job);
  void waitLocked(tLock& lock);
  int finish(tLock& lock);
  void showStatus(std::stop_token stopToken);
  tUtcTime streamNow() const;
  std::string streamTimeText(tUtcTime dtTime) const;
  std::string statusText() const;
  void reply(tLock& lock, const std::string& sLine);
  void stopLocked();

  cPlaySetup m_setup;
  cStreamer& m_streamer;
  cFastClock* const m_pFast;
  const cFastClock::tParticipant m_nControllerParticipant;
  const cFastClock::tParticipant m_nHelperParticipant;
  const cFastClock::tParticipant m_nSendParticipant;
  cSendThreadActivity m_activity;
  std::optional<cBreakAutomation> m_automation;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<cEvent> m_aEvents;
  uint64_t m_nNextSeq = 0;
  uint64_t m_nChanges = 0;
  tUtcTime m_dtPlayStart{};
  bool m_bPlayStarted = false;
  bool m_bPlayEnded = false;
  bool m_bInputClosed = false;
  bool m_bStopRequested = false;
  bool m_bHelperBusy = false;
  bool m_bLivePauseOutstanding = false;
  bool m_bLivePauseHides = false;
  std::optional<std::string> m_sFailure;

  // What the events told, for the status line and the hold notice.
  std::atomic<uint64_t> m_nPackets{0};
  std::atomic<uint64_t> m_nModules{0};
  std::atomic<int64_t> m_nNextDataModule{0};
  std::atomic<int32_t> m_nState{cStreamer::eStreamerStreamState_STOPPED};
  std::atomic<bool> m_bHeld{false};
  std::atomic<bool> m_bStopping{false};
  std::atomic<bool> m_bHoldNoticeShown{false};

  cHelperThread m_helper;    // it joins before the rest goes
  std::jthread m_statusLine;  // last: it stops first
};

}  // namespace Brenlow::Streamer::Tool
