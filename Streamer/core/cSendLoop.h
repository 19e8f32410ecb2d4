#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cStreamer.h"
#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer {

// One play: its send thread's working set (buffers, data file, schedule), its cycle and its
// stop. Made by PlayContent and owned by its thread, so that a thread that outlives its stop
// keeps what it works on; the cycle state is touched by that thread only.
class cStreamer::cSendLoop : public std::enable_shared_from_this<cSendLoop> {
public:
  cSendLoop(cStreamer& streamer, std::shared_ptr<cProductionInfo> pProduction, int64_t nFirstDataModule = 0,
            std::optional<tUtcTime> dtFirstDue = std::nullopt);
  cSendLoop(const cSendLoop&) = delete;
  cSendLoop& operator=(const cSendLoop&) = delete;
  ~cSendLoop();

  // The whole life of the thread: start, cycles, finish, the end event; never throws. A stop
  // of stopToken, as well as RequestStop, stops the play.
  void Run(std::stop_token stopToken = {}) noexcept;

  void RequestStop() noexcept { m_stopSource.request_stop(); }
  // StopContent gave up waiting for the thread: from now on no event of the play may come.
  void Abandon() noexcept { m_bAbandoned.store(true); }
  // Stopped once the stop was requested or StopContent stored STOPPED, whichever the thread sees
  // first: StopContent stores the state before it requests the stop.
  bool isStopped() const {
    return m_stopToken.stop_requested() || m_streamer.pauseState().get_State() == eStreamerStreamState_STOPPED;
  }
  std::stop_token get_StopToken() const noexcept { return m_stopToken; }
  const std::stop_token& stopToken() const noexcept { return m_stopToken; }
  // The play's clock, fixed when it started: read without the streamer's lock.
  cClock& clock() const noexcept { return *m_pClock; }
  // Whether Run has returned; WaitForEnd waits for it up to a real-time limit.
  bool HasEnded() const;
  bool WaitForEnd(std::chrono::milliseconds realTimeout) const;
  // The play's data file while it is open; under the streamer's m_mutexDataFile.
  const std::shared_ptr<cReadOnlyFile>& dataFileLocked() const noexcept { return m_pfsDataFileStream; }
  // Takes over the buffer of m_aStaticModule when a later play replaces it, since this play's
  // thread may still send from it; under the streamer's m_mutexDataFile.
  void keepStaticModuleLocked(std::vector<uint8_t> aModule) noexcept { m_aKeptModule = std::move(aModule); }

  // How the thread ended, once Run returned; the failure line's kind and message for FAILED.
  ePlayEnd get_End() const noexcept { return m_eEnd; }
  const std::string& get_Failure() const noexcept { return m_sFailure; }
  int32_t get_PlaytimeId() const noexcept { return m_nPlaytimeId; }
  const cStreamer& get_Streamer() const noexcept { return m_streamer; }
  // The due instant of the module being handed over, when it is the first hand-over of a module
  // on the schedule.
  std::optional<tUtcTime> get_HandOverDue() const noexcept { return m_dtHandOverDue; }

private:
  using eLevel = IStreamerLogger::eStreamerLogLevel;

  bool start();
  // The cycles from the first to the finish, and how they end.
  void play();
  void cycle();
  void finish();
  void releaseFiles() noexcept;
  // The level-1 line of a failure that ends the thread: its kind and message.
  void logFailure(std::string_view sKind, std::string_view sMessage);

  // Hooks of the pause, resume and freeze-clock handling.
  void forcedPauseStep();
  void pauseHandling();
  void segmentWork();
  void freezeClockStep();
  // False when the cycle ends at once.
  bool inspectTrigger();

  void liveDataIntake();
  void sendChosenModule();
  void sendModule(std::span<const uint8_t> aModule, std::optional<tUtcTime> dtDue = std::nullopt);
  // The event of the module the back end just took; none once the stop was requested.
  void reportOnAir(eModuleKind eKind, int64_t nDataModule, std::span<uint8_t> aSent, bool bLiveData,
                   tUtcTime dtDue);
  // The slot of the next module that counts for pacing.
  tUtcTime nextDue() const;
  void pace();
  void applySkip();

  // Reads the next module into the static module; sets bEndOfFile.
  void readModule();
  void backUpOneModule();
  eTriggerType triggerTypeOfModule();
  void setTriggerTypeOfModule(eTriggerType eType);
  void sleepOrStop(int32_t nMilliseconds);
  void setState(eStreamerStreamState eState);

  template <typename... tArgs>
  void log(eLevel eLevel, std::string_view sText, const tArgs&... args) const {
    m_streamer.log(eLevel, sText, args...);
  }

  cStreamer& m_streamer;
  std::stop_source m_stopSource;
  std::stop_token m_stopToken = m_stopSource.get_token();
  // Links a caller's stop token (SendDataThreadProc's) to this play's own stop.
  std::optional<std::stop_callback<std::function<void()>>> m_linkedStop;
  std::shared_ptr<cProductionInfo> m_pProduction;
  int32_t m_nPlaytimeId = -1;
  ePlayEnd m_eEnd = ePlayEnd_STOPPED;
  std::string m_sFailure;
  std::shared_ptr<cClock> m_pClock;
  const int64_t m_nFirstDataModule;
  const std::optional<tUtcTime> m_dtFirstDue;

  int32_t m_nStaticDataSize = 0;
  int32_t m_nDynamicDataSize = 0;
  int32_t m_nPacketSize = 0;
  int32_t m_nHeaderSize = 0;
  bool m_bUsesSegments = false;

  mutable std::mutex m_mutexEnd;
  mutable std::condition_variable m_cvEnd;
  bool m_bEnded = false;  // guarded by m_mutexEnd
  std::atomic<bool> m_bAbandoned{false};

  std::vector<uint8_t> aPacketBuffer;
  std::vector<uint8_t> m_aKeptModule;
  std::span<uint8_t> m_aStaticModule;
  std::vector<uint8_t> aDynamicModule;
  std::vector<uint8_t> aCombinedModule;
  std::shared_ptr<cReadOnlyFile> m_pfsDataFileStream;
  std::optional<cReadOnlyFile> pfsDynamicDataFileStream;

  tUtcTime dtTimeStampStart{};
  tUtcTime dtTimeStampLast{};
  int32_t nModulesSent = 0;
  int32_t sleepBetweenModules = 0;
  int32_t nTimeToSleep = 0;
  bool bEndOfFile = false;
  std::optional<tUtcTime> m_dtHandOverDue;
  // The data-file module that m_aStaticModule holds, and how this cycle came by it.
  int64_t m_nStaticModule = 0;
  eModuleKind m_eStaticKind = eModuleKind_DATA;
  bool bDynamicDataAvailable = false;
  // The end-of-data read of step 4b: the loop is left for the finish at once.
  bool m_bLeaveLoop = false;
};

}  // namespace Brenlow::Streamer
