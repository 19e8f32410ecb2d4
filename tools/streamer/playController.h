#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/breakAutomation.h"
#include "tools/streamer/commandSchedule.h"
#include "tools/streamer/fastClock.h"
#include "tools/streamer/helperThread.h"
#include "tools/streamer/operatorCommands.h"
#include "tools/streamer/sendThreadModel.h"
#include "tools/streamer/sendThreadWatch.h"
#include "tools/streamer/stderrWriter.h"

namespace Brenlow::Streamer::Tool {

// What a play is made of, for its controller.
struct cPlaySetup {
  cStreamer* pStreamer = nullptr;
  int32_t nPlaytimeId = 0;
  std::string sTransportSuffix;
  std::shared_ptr<cClock> pClock;    // the streamer's clock
  cFastClock* pFastClock = nullptr;  // the same clock in fast mode, else none
  cSendThreadModel model;
  cBreakAutomation automation;
  std::vector<cScheduledCommand> aSchedule;
  bool bStartPaused = false;
  std::optional<int64_t> nMaxModules;  // stop once this many modules have left
  uint64_t nDataBytes = 0;
  int32_t nModuleSize = 0;
  int32_t nDynamicDataSize = 0;
  cStderrWriter* pConsole = nullptr;
};

// Runs one play on the calling thread: starts it, carries out operator commands (typed,
// scheduled and those of the break automation) at their stream times, and ends it at the end
// of the data, on stop, or on a failure. In fast mode it is the fast clock's observer: a sleep
// of any thread returns only after the commands due in it have been carried out, and the clock
// jumps to the next command only while the send thread waits for one (a resume, the end of a
// live pause). The output callback reports every packet; when the automation acts on a module
// it holds the callback until the call is made, so it acts at the same point of the send
// thread's cycle in real time and in fast mode. Public operations are safe from any thread.
class cPlayController final : public IFastClockObserver {
public:
  explicit cPlayController(cPlaySetup setup);
  ~cPlayController() override;
  cPlayController(const cPlayController&) = delete;
  cPlayController& operator=(const cPlayController&) = delete;

  // Starts the play and runs it to its end; 0, or 1 after a failure whose line it wrote.
  int Run();

  void OnInputLine(std::string sLine);
  void OnInputClosed();
  void OnStopSignal();
  // After the sink has taken a packet; from the library's threads.
  void OnPacket();
  void OnSinkFailure(const std::string& sMessage);
  // Every message of the library's logger.
  void OnLogMessage(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage);

  void onNow() override;
  bool awaitAdvance(tUtcTime dtDeadline, const std::stop_token& stopToken) override;

private:
  using tLock = std::unique_lock<std::mutex>;
  using tSteadyTime = std::chrono::steady_clock::time_point;
  enum class eLane { eOperator, eAutomation };
  enum class eAutomationCall { ePrepareToPause, ePause, eResume };

  struct cEvent {
    tUtcTime dtDue{};
    uint64_t nSeq = 0;
    eLane lane = eLane::eOperator;
    cOperatorCommand command;            // operator lane
    eAutomationCall automationCall{};    // automation lane
    std::string sOrigin;
    bool bConfirm = false;               // typed: the operator sees that it was done
  };
  struct cSleeper {
    uint64_t nTicket = 0;
    tUtcTime dtDeadline{};
  };

  // Wakes the controller's loop: something it waits for may have happened.
  void changedLocked();
  uint64_t postLocked(cEvent event);
  bool runDueLocked(tLock& lock, tUtcTime dtLimit);
  std::optional<cEvent> takeRunnableLocked(tUtcTime dtLimit);
  void executeLocked(tLock& lock, cEvent event);
  void executeCommandLocked(tLock& lock, const cEvent& event);
  void executeAutomationLocked(tLock& lock, const cEvent& event);
  void startHelperLocked(tLock& lock, cSendThreadModel::eHelperSend eSend, std::function<void()> job);
  bool fastStepLocked(tLock& lock);
  bool idleLocked(tLock& lock, tSteadyTime now);
  static std::string_view eventName(const cEvent& event);
  bool stalledLocked() const;
  int finish(tLock& lock);
  tUtcTime streamNow() const;
  std::string streamTimeText(tUtcTime dtTime) const;
  std::string statusTextLocked() const;
  void replyLocked(tLock& lock, const std::string& sLine);
  bool isControlThread(std::thread::id id) const { return id == m_controllerId || id == m_helperId; }

  cPlaySetup m_setup;
  cStreamer& m_streamer;
  const bool m_bFast;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::vector<cEvent> m_aEvents;
  std::set<uint64_t> m_anUnexecuted;
  uint64_t m_nNextSeq = 0;
  std::vector<cSleeper> m_aSleepers;
  std::set<uint64_t> m_anReleased;
  uint64_t m_nNextTicket = 0;
  int32_t m_nSyncWaiters = 0;
  uint64_t m_nChanges = 0;
  cSendThreadWatch m_watch;
  tSteadyTime m_lastActivity{};
  bool m_bStallWarned = false;

  tUtcTime m_dtPlayStart{};
  bool m_bPlayStarted = false;
  bool m_bInputClosed = false;
  bool m_bStopRequested = false;
  bool m_bStopping = false;
  bool m_bShutdown = false;
  std::optional<std::string> m_sFailure;
  uint64_t m_nPackets = 0;
  uint64_t m_nModules = 0;

  bool m_bHelperBusy = false;
  bool m_bHelperActive = false;  // the helper's job has used the clock or sent since it started
  cSendThreadModel::eHelperSend m_eHelperSend = cSendThreadModel::eHelperSend::eNone;
  tSteadyTime m_helperStart{};
  bool m_bLivePauseOutstanding = false;
  bool m_bLivePauseHides = false;
  bool m_bForcedPause = false;  // the send thread holds, or will at its next cycle
  bool m_bHoldKnown = false;    // the hiding pause has had the send thread hold

  std::thread::id m_controllerId;
  std::thread::id m_helperId;
  cHelperThread m_helper;  // last: it joins before the rest goes
};

}  // namespace Brenlow::Streamer::Tool
