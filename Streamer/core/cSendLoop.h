#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Streamer/core/cStreamer.h"
#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer {

// The working set and the cycle of one play's send thread. Lives on that thread only.
class cStreamer::cSendLoop {
public:
  cSendLoop(cStreamer& streamer, std::stop_token stopToken, std::shared_ptr<cProductionInfo> pProduction,
            int64_t nFirstDataModule);
  cSendLoop(const cSendLoop&) = delete;
  cSendLoop& operator=(const cSendLoop&) = delete;
  ~cSendLoop();

  // The whole life of the thread: start, cycles, finish; never throws.
  void Run() noexcept;

  // How the thread ended, once Run returned; the failure line's kind and message for FAILED.
  ePlayEnd get_End() const noexcept { return m_eEnd; }
  const std::string& get_Failure() const noexcept { return m_sFailure; }
  int32_t get_PlaytimeId() const noexcept { return m_nPlaytimeId; }

private:
  using eLevel = IStreamerLogger::eStreamerLogLevel;

  bool start();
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
  void sendModule(std::span<const uint8_t> aModule);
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
  bool isStopped() const { return m_stopToken.stop_requested(); }

  template <typename... tArgs>
  void log(eLevel eLevel, std::string_view sText, const tArgs&... args) const {
    m_streamer.log(eLevel, sText, args...);
  }

  cStreamer& m_streamer;
  std::stop_token m_stopToken;
  std::shared_ptr<cProductionInfo> m_pProduction;
  int32_t m_nPlaytimeId = -1;
  ePlayEnd m_eEnd = ePlayEnd_STOPPED;
  std::string m_sFailure;
  std::shared_ptr<cClock> m_pClock;
  const int64_t m_nFirstDataModule;

  int32_t m_nStaticDataSize = 0;
  int32_t m_nDynamicDataSize = 0;
  int32_t m_nPacketSize = 0;
  int32_t m_nHeaderSize = 0;
  bool m_bUsesSegments = false;

  std::vector<uint8_t> aPacketBuffer;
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
  // The data-file module that m_aStaticModule holds, and how this cycle came by it.
  int64_t m_nStaticModule = 0;
  eModuleKind m_eStaticKind = eModuleKind_DATA;
  bool bDynamicDataAvailable = false;
  // The end-of-data read of step 4b: the loop is left for the finish at once.
  bool m_bLeaveLoop = false;
};

}  // namespace Brenlow::Streamer
