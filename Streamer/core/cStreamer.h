#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/host/IPlaybackController.h"
#include "Streamer/host/IStreamer.h"
#include "Streamer/core/IStreamerObserver.h"
#include "Streamer/host/IStreamerLogFilter.h"
#include "Streamer/host/IStreamerLogger.h"
#include "Streamer/platform/cClock.h"
#include "Streamer/platform/cReadOnlyFile.h"
#include "Streamer/platform/cSynchronizedMap.h"
#include "Streamer/platform/cSynchronizedQueue.h"
#include "Streamer/platform/messages.h"
#include "Streamer/platform/tUtcTime.h"

namespace Brenlow::Streamer {

// The host's output callback: one call per output packet. The bytes belong to the streamer
// and are reused once the call returns.
using SendPacketToOutputDelegate = std::function<void(std::span<const uint8_t> aPacket)>;

// The data type of a production.
enum eDataType : int32_t { STATIC = 0, DYNAMIC = 1 };

// The abstract streamer: registry, cueing, the send thread and playback control. Back ends
// derive from it and cut modules into packets. Host calls may come from any thread.
class cStreamer : public IStreamer, public IPlaybackController {
public:
  // The registry record of one playtime. Fields that the send thread reads are atomic, so a
  // cue from the host never races with a play.
  class cProductionInfo {
  public:
    cProductionInfo(int32_t nPlaytimeId, std::string sDirectory);

    std::vector<int32_t> m_alSegmentDurations;

    int32_t get_PlaytimeId() const noexcept { return m_nPlaytimeId; }
    const std::string& get_Directory() const noexcept { return m_sDirectory; }
    int32_t get_DataType() const noexcept { return m_nDataType.load(); }
    void set_DataType(int32_t nValue) noexcept { m_nDataType.store(nValue); }
    bool get_Cued() const noexcept { return m_bCued.load(); }
    void set_Cued(bool bValue) noexcept { m_bCued.store(bValue); }
    int32_t get_TransportModuleSize() const noexcept { return m_nTransportModuleSize.load(); }
    void set_TransportModuleSize(int32_t nValue) noexcept { m_nTransportModuleSize.store(nValue); }
    int32_t get_StaticDataSize() const noexcept { return m_nStaticDataSize.load(); }
    void set_StaticDataSize(int32_t nValue) noexcept { m_nStaticDataSize.store(nValue); }
    int32_t get_DynamicDataSize() const noexcept { return m_nDynamicDataSize.load(); }
    void set_DynamicDataSize(int32_t nValue) noexcept { m_nDynamicDataSize.store(nValue); }
    int32_t get_StaticPacketsPerTimeQuantum() const noexcept {
      return m_nStaticPacketsPerTimeQuantum.load();
    }
    void set_StaticPacketsPerTimeQuantum(int32_t nValue) noexcept {
      m_nStaticPacketsPerTimeQuantum.store(nValue);
    }
    int32_t get_DynamicPacketsPerTimeQuantum() const noexcept {
      return m_nDynamicPacketsPerTimeQuantum.load();
    }
    void set_DynamicPacketsPerTimeQuantum(int32_t nValue) noexcept {
      m_nDynamicPacketsPerTimeQuantum.store(nValue);
    }
    bool get_UsesSegments() const noexcept { return m_bUsesSegments.load(); }
    void set_UsesSegments(bool bValue) noexcept { m_bUsesSegments.store(bValue); }
    bool get_UseSeparateTriggerFile() const noexcept { return m_bUseSeparateTriggerFile.load(); }
    void set_UseSeparateTriggerFile(bool bValue) noexcept { m_bUseSeparateTriggerFile.store(bValue); }

  private:
    const int32_t m_nPlaytimeId;
    std::atomic<int32_t> m_nDataType{STATIC};
    std::atomic<bool> m_bCued{false};
    const std::string m_sDirectory;
    std::atomic<int32_t> m_nTransportModuleSize{0};
    std::atomic<int32_t> m_nStaticDataSize{0};
    std::atomic<int32_t> m_nDynamicDataSize{0};
    std::atomic<int32_t> m_nStaticPacketsPerTimeQuantum{0};
    std::atomic<int32_t> m_nDynamicPacketsPerTimeQuantum{0};
    std::atomic<bool> m_bUsesSegments{false};
    std::atomic<bool> m_bUseSeparateTriggerFile{false};
  };

  // One queued live-data item: its configuration file and its data file.
  class cDynamicDataFiles {
  public:
    cDynamicDataFiles(std::string sConfigFile, std::string sDataFile)
        : m_sConfigFile(std::move(sConfigFile)), m_sDataFile(std::move(sDataFile)) {}
    const std::string& get_ConfigFileName() const noexcept { return m_sConfigFile; }
    const std::string& get_DataFileName() const noexcept { return m_sDataFile; }

  private:
    std::string m_sConfigFile;
    std::string m_sDataFile;
  };

  enum eStreamerStreamState : int32_t {
    eStreamerStreamState_STOPPED = 0,
    eStreamerStreamState_PAUSED = 1,
    eStreamerStreamState_RUNNING = 2,
    eStreamerStreamState_WAITINGFORPAUSE = 3,
  };

  // "STOPPED", "PAUSED", "RUNNING", "WAITINGFORPAUSE"; "UNKNOWN" for any other value.
  static const char* streamStateText(eStreamerStreamState eState) noexcept;

  ~cStreamer() override;
  cStreamer(const cStreamer&) = delete;
  cStreamer& operator=(const cStreamer&) = delete;

  SendPacketToOutputDelegate m_delegateSendPacketToOutput;

  // Registry.
  void SetContentDirectory(int32_t nPlaytimeId, const std::string& sDirectory) override;
  std::string GetContentDirectory(int32_t nPlaytimeId) override;
  void DeliverBulkContent(int32_t nPlaytimeId) override;
  bool IsContentDirectorySet(int32_t nPlaytimeId) override;
  bool IsCued(int32_t nPlaytimeId) override;

  // Playtime operations.
  void PlayContent(int32_t nPlaytimeId, bool bStartPaused) override;
  // PlayContent whose first read is data module nFirstDataModule (0 is PlayContent itself): a
  // service that restarts after a crash goes on where its record ends instead of from the start.
  // The schedule starts at the call as for any play, or, with dtFirstDue, at that instant of the
  // streamer's clock, so that a play going on from another keeps that one's grid: the send
  // thread waits until then (an instant already past starts the schedule at once). A module
  // past the end ends the play at once.
  void PlayContentFrom(int32_t nPlaytimeId, bool bStartPaused, int64_t nFirstDataModule,
                       std::optional<tUtcTime> dtFirstDue = std::nullopt);
  // Puts a live pause in force before a play starts, as a restart puts back one that was in
  // force: the next play's send thread holds at the top of its first cycle, before it reads a
  // module, and Resume ends the pause as it ends a live pause of that kind (after a hiding one
  // the resume module goes out). Nothing is sent now. cInvalidOperationError while a play is
  // current or a live pause is in force.
  void ArmLivePause(bool hideInteractivity);
  // Gives the resume of a break before a play starts, as a restart puts back a play whose break
  // had ended: when the play's first module is a resume-trigger module it goes on air as the
  // resume, instead of holding at the segment's end for a pause. Nothing is sent now.
  // cInvalidOperationError while a play is current.
  void ArmResume();
  void StopContent(int32_t nPlaytimeId) override;
  void PrepareToPause(int32_t nPlaytimeId) override;
  void PauseContent(int32_t nPlaytimeId) override;
  void ResumeContent(int32_t nPlaytimeId) override;
  void Skip(int32_t nPlaytimeId, int32_t nSkipTimeInMs) override;
  bool get_IsPlaying() override;
  bool IsPaused() override;
  void SendLiveData(int32_t nPlaytimeId, const std::string& sInputDir,
                    const std::string& sInputBaseName) override;

  // Playback-controller operations.
  void Play() override;
  void Stop() override;
  void Pause(bool hideInteractivity, int32_t timeToPauseInMs) override;
  void Pause(bool hideInteractivity) override;
  void Resume() override;

  // Settings; each may be changed while a play runs.
  void set_Logger(std::shared_ptr<IStreamerLogger> pLogger) override;
  // The host's account of what goes to air; may be replaced while a play runs.
  void set_Observer(std::shared_ptr<IStreamerObserver> pObserver);
  std::shared_ptr<IStreamerObserver> get_Observer() const;
  std::optional<std::string> get_Platform() const;
  void set_Platform(std::optional<std::string> sPlatform);
  bool get_DeleteExpiredProdFlag() const;
  void set_DeleteExpiredProdFlag(bool bFlag);
  // The clock of every sleep and time stamp; set it before the first play. Default: the system
  // clock.
  void set_Clock(std::shared_ptr<cClock> pClock);
  std::shared_ptr<cClock> get_Clock() const;
  // The data file of a play read in blocks of this many bytes instead of a module at a time:
  // for a file nobody changes while it plays, as in an offline render, where the reads are
  // most of the work. Taken when a play starts. 0, the default: a read per module, so a change
  // to the file shows in the next module read.
  size_t get_DataReadAhead() const;
  void set_DataReadAhead(size_t nBytes);

  // The body of the send thread of one play.
  void SendDataThreadProc(std::stop_token stopToken);

  // How long a hiding pause waits, in real time, for the send thread to hold at the top of its
  // loop before it gives up.
  static constexpr std::chrono::milliseconds smk_hidingPauseWaitLimit{6000};

protected:
  explicit cStreamer(const std::string& sTransportTypeSuffix);

  std::shared_ptr<cProductionInfo> internalCueContent(int32_t nPlaytimeId);
  virtual void platformSendModule(std::span<const uint8_t> aModuleToSend,
                                  std::span<uint8_t> aPacketBufferToUse) = 0;
  void platformSendPacket(std::span<const uint8_t> aPacketToSend);
  virtual void mergeModules(std::span<uint8_t> cCombinedModule, std::span<const uint8_t> aStaticData,
                            std::span<const uint8_t> aDynamicData);
  // The back ends' pacing sleep on the streamer's clock. On a send thread it ends at once on a
  // stop request, and the rest of the module is then not sent.
  void platformSleep(int32_t nMilliseconds);
  // The same, until an instant of the streamer's clock.
  void platformSleepUntil(tUtcTime dtDeadline);
  // The pacing sleep after a module's last packet: a stop ends it like platformSleepUntil, but the
  // module, already all out, still counts as on air, so it returns (false) instead of unwinding.
  bool platformSleepAfterLastPacket(tUtcTime dtDeadline);
  // The instant from which a back end paces the module it is handing over: the module's due
  // instant on the schedule when the send thread started it within its slot, so that waking up
  // late for the module does not make every burst late too; otherwise dtStarted (a module that
  // starts after its slot, a repeated hand-over, a live pause or resume).
  tUtcTime modulePacingBase(tUtcTime dtStarted) const;

  // Whether live data goes out merged into the module itself, whatever the platform (OpenTV
  // modules carry it in their reserved area), which also keeps the dynamic size of the
  // configuration file as written. By default the transport type suffix decides, so that a
  // streamer made for OpenTV files behaves as OpenTV.
  virtual bool mergesLiveDataInPlace() const noexcept { return m_bSuffixMergesInPlace; }

  // Stops and joins every thread this object started. Each back end calls it first in its
  // destructor, while its overrides are still whole.
  void stopAllThreads() noexcept;

  // Sends a message to the logger, if one is set. A logger that throws loses that message
  // only: logging never changes what an operation does.
  void logMessage(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage) const noexcept;
  template <typename... tArgs>
  void log(IStreamerLogger::eStreamerLogLevel eLevel, std::string_view sText,
           const tArgs&... args) const noexcept {
    try {
      if (auto pLogger = loggerSnapshot(eLevel)) {
        cMessageText text;
        pLogger->LogStreamerMessage(eLevel, text.Format(sText, args...));
      }
    } catch (...) {
    }
  }
  // The logger, when there is one and it takes eLevel.
  std::shared_ptr<IStreamerLogger> loggerSnapshot(IStreamerLogger::eStreamerLogLevel eLevel) const;

  // The current production, or none.
  std::shared_ptr<cProductionInfo> currentProduction() const;
  // The current production when it is nPlaytimeId's; "No content playing!" without one, and
  // sOtherIdMessage (given ID, current ID) for another.
  std::shared_ptr<cProductionInfo> checkedCurrentProduction(int32_t nPlaytimeId,
                                                            std::string_view sOtherIdMessage) const;

  static constexpr int32_t smk_nTimeQuantumInMs = 2000;

  // The stream state and the pause flags, under one lock (Streamer/core/cPauseState.h).
  class cPauseState;
  cPauseState& pauseState() const noexcept { return *m_pPauseState; }

  cSynchronizedQueue<cDynamicDataFiles> m_qDynamicDataItems;
  std::shared_ptr<IStreamerLogger> m_pLogger;                 // guarded by m_mutexSettings
  const IStreamerLogFilter* m_pLogFilter = nullptr;           // the logger's, if it has one; likewise
  std::shared_ptr<IStreamerObserver> m_pObserver;             // guarded by m_mutexSettings
  std::shared_ptr<cProductionInfo> m_pProductionInfo;         // guarded by m_mutexSettings
  const std::string m_sTransportTypeSuffix;
  const bool m_bSuffixMergesInPlace;
  std::atomic<int32_t> m_nTransportPacketSize{0};
  std::atomic<int32_t> m_nTransportHeaderSize{0};
  cSynchronizedMap<int32_t, std::shared_ptr<cProductionInfo>> m_pProductionInfos;
  std::atomic<tUtcTime> m_dtLastPauseTime{kEarliestUtcTime};
  std::atomic<tUtcTime> m_dtLastResumeTime{kEarliestUtcTime};
  std::atomic<int32_t> m_nSkipTimeMs{0};
  // The module last read by the current play; replaced at the start of each play under
  // m_mutexDataFile. A play whose thread outlived its stop keeps its own buffer.
  std::vector<uint8_t> m_aStaticModule;

private:
  using WaitMethod = std::function<void(int32_t timeToWaitInMs, std::stop_token stopToken)>;

  // A streamer with the MPEG-2 suffix; no back end uses it.
  cStreamer();

  class cSendLoop;
  friend class cSendLoop;
  // The send loop running on the calling thread, if any.
  static thread_local const cSendLoop* t_pSendLoop;

  void Pause();
  void WaitAndResume(int32_t timeToWaitInMs, std::stop_token stopToken);
  void pauseLocked(bool hideInteractivity);
  void resumeLocked();

  // The calling thread's send loop when it is one of this streamer's send threads.
  const cSendLoop* ownSendLoop() const noexcept;
  // Throws the send thread's private stop signal when the calling send thread was stopped.
  void throwIfSendStopped() const;
  // The play in progress, or none; with its thread at work.
  std::shared_ptr<cSendLoop> currentPlay() const;
  bool sendThreadAtWork() const;
  // Joins the send threads whose plays have ended; under m_mutexThreads.
  void reapEndedSendThreads();
  // The send thread's state change: none once its stop was requested or the state is STOPPED.
  void setStreamStateFromSendThread(eStreamerStreamState eState, const std::stop_token& stopToken,
                                    int32_t nPlaytimeId);
  // A host operation's state change, announced when the value changed.
  void setStreamState(eStreamerStreamState eState, int32_t nPlaytimeId);
  // Whether the caller is the current play's send thread (an observer calling back).
  bool onCurrentSendThread() const;

  // Playout events. Without an observer each costs one atomic load; an observer that throws
  // loses that event only. No library lock is held during the call.
  std::shared_ptr<IStreamerObserver> observerSnapshot() const;
  template <typename tFn>
  void notifyObserver(tFn&& fn) const noexcept {
    if (!m_bHaveObserver.load(std::memory_order_acquire)) return;
    try {
      if (auto pObserver = observerSnapshot()) fn(*pObserver);
    } catch (...) {
    }
  }
  // The event of a module that the back end took; its trigger is read from the bytes sent.
  void notifyModuleOnAir(int32_t nPlaytimeId, eModuleKind eKind, int64_t nDataModule,
                         std::span<uint8_t> aSent, bool bLiveData, tUtcTime dtDue) const noexcept;

  std::atomic<bool> m_bDeleteExpiredProdFlag{false};
  std::atomic<size_t> m_nDataReadAhead{0};
  std::atomic<bool> m_bHaveObserver{false};
  std::optional<std::string> m_sPlatform;                     // guarded by m_mutexSettings
  bool m_bHavePauseWithoutHide = false;                       // guarded by m_mutexPlaybackController
  bool m_bHaveOutstandingPause = false;                       // guarded by m_mutexPlaybackController
  std::shared_ptr<cClock> m_pClock;                           // guarded by m_mutexSettings

  mutable std::mutex m_mutexSettings;
  std::mutex m_mutexPlaybackController;
  mutable std::mutex m_mutexDataFile;

  // One play's send thread. The thread owns its play through shared ownership, so a thread that
  // outlives its stop keeps its buffers and file; the streamer joins it once it has ended, or
  // in its destructor.
  struct cSendThread {
    std::shared_ptr<cSendLoop> pPlay;
    std::jthread thread;
  };
  mutable std::mutex m_mutexThreads;
  std::vector<cSendThread> m_aSendThreads;                    // guarded by m_mutexThreads
  std::shared_ptr<cSendLoop> m_pCurrentPlay;                  // guarded by m_mutexThreads
  // The play whose buffer m_aStaticModule is; guarded by m_mutexDataFile.
  std::weak_ptr<cSendLoop> m_pStaticModuleOwner;
  const std::unique_ptr<cPauseState> m_pPauseState;
  struct cTimerThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> pDone;
  };
  std::vector<cTimerThread> m_aTimerThreads;                  // guarded by m_mutexThreads
  bool m_bThreadsStopped = false;                             // guarded by m_mutexThreads
};

}  // namespace Brenlow::Streamer
