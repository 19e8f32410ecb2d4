#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/cAsRunWriter.h"
#include "tools/streamer/channel/cBreakAutomation.h"
#include "tools/streamer/serve/cChannelOutput.h"
#include "tools/streamer/serve/cChannelWorker.h"
#include "tools/streamer/serve/cEventsHub.h"
#include "tools/streamer/serve/cLatenessHistogram.h"
#include "tools/streamer/serve/cServiceLog.h"
#include "tools/streamer/serve/cTimedMutex.h"
#include "tools/streamer/serve/metricsPage.h"
#include "tools/streamer/serve/serveConfig.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

// What every channel of the service shares; owned by the service and outliving the channels.
struct cChannelServices {
  cServiceLog& log;
  cAsRunWriter& asRunWriter;
  IAsRunDatabase& database;
  cEventsHub& events;
  std::shared_ptr<cPsiPacer> pPsiPacer;  // every channel's PAT and PMT on one grid
};

// One channel on air: its streamer, its output, its record and its automation. The control
// operations come from HTTP threads and the channel's worker; they run one at a time (the
// streamer takes its control calls one at a time) and raise cRequestError when refused, having
// changed nothing; a call that cannot get its turn within smk_controlTurnWait is refused with 503.
// Status and Metrics never wait for a control call.
class cChannel {
public:
  static constexpr std::chrono::seconds smk_controlTurnWait{5};

  cChannel(cChannelConfig config, cChannelServices services);
  // Stops the play; the kept play stays as it was, so the next start resumes it.
  ~cChannel();
  cChannel(const cChannel&) = delete;
  cChannel& operator=(const cChannel&) = delete;

  const std::string& get_Name() const noexcept { return m_config.sName; }

  cChannelStatus Status() const;
  cChannelMetrics Metrics() const;

  // dir has been resolved inside the content root.
  void Play(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused);
  void Stop();
  void PrepareToPause();
  void Pause();
  void Resume();
  void Skip(int32_t nMs);
  void LivePause(bool bHide, std::optional<int32_t> nMs);
  void LiveResume();
  void LiveData(const std::filesystem::path& dir, const std::string& sBase);

  // Puts a kept play back on air at the module after the last one on its record.
  void Restore(const cChannelPlay& play, const std::filesystem::path& dir);

  // Stops the play for a shutdown, keeping the kept play as it is.
  void Shutdown();

private:
  class cObserver;
  friend class cObserver;
  class cBreakControl;
  struct cPlayBreaks;

  // The play on air, as the channel started it.
  struct cPlay {
    std::filesystem::path dir;
    int32_t nPlaytime = 0;
    bool bStartPaused = false;
    tUtcTime dtStarted{};
    std::shared_ptr<cPlayBreaks> pBreaks;
    uint64_t nGeneration = 0;
  };

  void onModuleOnAir(const cModuleOnAir& module);
  void onStateChanged(int32_t nPlaytime, int32_t nState);
  void onPlayEnded(int32_t nPlaytime, ePlayEnd eEnd, const std::string& sFailure);

  // Under m_controlMutex.
  void startLocked(const std::filesystem::path& dir, int32_t nPlaytime, bool bStartPaused, int64_t nFirstModule,
                   tUtcTime dtStarted);
  void stopLocked(bool bKeepPlay);
  void closeOutput();
  int32_t currentPlaytimeLocked() const;  // 409 when nothing plays
  void savePlay(const cPlay& play, const char* sState);
  void publishStatus() const;
  // The turn of one control call; a cRequestError 503 when it does not come in time.
  std::unique_lock<cTimedMutex> controlTurn();
  // Ends the live pause in the status, if it is still pause nLivePause (0: any).
  void endLivePause(uint64_t nLivePause = 0);
  // The break automation of the play on air, when it has one.
  std::shared_ptr<cPlayBreaks> currentBreaks(int32_t nPlaytime) const;
  // Carries out one call of the break automation on the worker, if the play is still generation
  // nGeneration; bPause marks the break as the automation's, so only it resumes that break.
  void breakCall(uint64_t nGeneration, bool bPause, void (cStreamer::*call)(int32_t));

  const cChannelConfig m_config;
  cChannelServices m_services;
  std::unique_ptr<cChannelOutput> m_pOutput;
  std::shared_ptr<cMpegHeaderInfo> m_pHeaderInfo;

  cTimedMutex m_controlMutex;           // one control operation at a time
  bool m_bClosing = false;               // guarded by m_controlMutex

  mutable std::mutex m_statusMutex;      // never held while calling the streamer
  std::optional<cPlay> m_play;           // guarded by m_statusMutex
  int32_t m_nState = 0;                  // guarded by m_statusMutex
  std::optional<cLastModule> m_lastModule;  // guarded by m_statusMutex
  std::string m_sFailure;                // guarded by m_statusMutex: why the last play failed
  bool m_bAutomationPaused = false;      // guarded by m_statusMutex: the break in progress is the automation's
  uint64_t m_nGeneration = 0;            // guarded by m_statusMutex
  bool m_bLivePaused = false;            // guarded by m_statusMutex
  uint64_t m_nLivePause = 0;             // guarded by m_statusMutex: counts the live pauses

  std::array<std::atomic<uint64_t>, 6> m_anModulesByKind{};
  std::atomic<uint64_t> m_nModulesOnAir{0};
  std::atomic<uint64_t> m_nPlayFailures{0};
  cLatenessHistogram m_lateness;

  std::unique_ptr<cStreamer> m_pStreamer;
  cChannelWorker m_worker;  // after the streamer: its jobs end before the streamer goes
};

}  // namespace Brenlow::Streamer::Tool::Serve
