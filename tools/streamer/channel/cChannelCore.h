#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/cChannelPlay.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/cChannelCommand.h"
#include "tools/streamer/channel/cChannelLane.h"
#include "tools/streamer/channel/cChannelOutput.h"
#include "tools/streamer/channel/cChannelSettings.h"
#include "tools/streamer/channel/cChannelStatus.h"
#include "tools/streamer/cues/cCueSource.h"

namespace Brenlow::Streamer::Tool {

// Where a restart puts a kept play back, as the channel's record tells it.
struct cRestartPoint {
  std::optional<int64_t> nLastModule;  // the newest data module on the play's record
  std::optional<tUtcTime> dtLastDue;   // that module's slot: the play's grid goes on from it
  std::optional<int32_t> nDataContinuity;
  std::optional<cStreamContinuity> stream{};  // the PSI and RTP counters to go on from
  // A slot past by no more than this still goes, at once: a cluster node that takes a channel a
  // moment after its slot sends the module then, not a whole module later.
  std::chrono::milliseconds lateGrace{0};
};

// One channel on air, the same for `play` and every channel of `serve`: a streamer per play (so
// each play gets the directory it names and no queued live data outlives its play), its output
// stage, the break automation, the checks before a play, and its control calls carried out one
// at a time on its lane, every timer on the channel's clock (a manual one in tests, a fast one
// for an offline render). It learns what went on air from the library's events alone and tells
// its listener. A call is refused, having changed nothing, with a cChannelError. Safe from any
// thread; Status never waits for a call.
class cChannelCore {
public:
  cChannelCore(cChannelSettings settings, std::shared_ptr<cClock> pClock, IChannelListener& listener,
               std::shared_ptr<IStreamerLogger> pLibraryLogger);
  // Shutdown, then the lane and the output go.
  ~cChannelCore();
  cChannelCore(const cChannelCore&) = delete;
  cChannelCore& operator=(const cChannelCore&) = delete;

  const std::string& get_Name() const noexcept { return m_settings.sName; }
  const cChannelSettings& get_Settings() const noexcept { return m_settings; }

  // Carries out a call and waits until it has taken effect (a hiding live pause: until it is
  // under way). cChannelError when refused; eBusy when its turn did not come within the
  // settings' turn limit. Never from the channel's own threads.
  void Call(const cChannelCommand& command, const cCommandSource& source);
  // The call at dtDue on the channel's clock (none: now); done, if given, gets the refusal text
  // (empty when carried out) on the lane.
  void Submit(cChannelCommand command, cCommandSource source, std::optional<tUtcTime> dtDue = std::nullopt,
              std::function<void(const std::string& sRefusal)> done = {});

  // Puts a kept play back on air where it left: a playing one at the module after the last one on
  // its record, on its own grid; a paused one paused at the same place, sending nothing new until
  // the resume; a live-paused one held in the same live pause. Waits like Call. A play of the
  // schedule comes back with its own breaks.
  void Restore(const cChannelPlay& kept, const cRestartPoint& point, std::optional<cBreakPlan> breakPlan = std::nullopt);

  cChannelStatus Status() const;
  // Where the channel's stream stands: the play's number and every counter a receiver follows.
  // After Shutdown, where it ended, which is exact: what the next sender goes on from.
  cStreamPosition StreamPosition() const;
  // The modules on air of each kind, since the channel was made.
  std::array<uint64_t, 6> ModulesByKind() const;
  // The programme's cues, when the channel follows them.
  std::optional<Cues::cCueSource::cStatus> CueStatus() const;
  cChannelOutput& get_Output() noexcept { return *m_pOutput; }
  cChannelLane& get_Lane() noexcept { return *m_pLane; }
  tUtcTime Now() const { return m_pLane->Now(); }
  // On the lane, within IChannelListener::OnCommand: when the call it tells of began (a play that
  // fails at once has its failure told before its own OnCommand).
  tUtcTime CallBegun() const noexcept { return m_dtCallBegun; }

  // The break automation's break length from now on: the play on air's next break takes a new
  // length; breaks begun or ended apply from the next play.
  void SetBreakLength(std::optional<std::chrono::milliseconds> breakLength);

  // Stops the play for a shutdown, keeping the kept play as it is, and takes no call after it.
  void Shutdown();
  // Takes the play off air, keeping the kept play as it is, and closes the target; unlike
  // Shutdown the channel takes calls and a Restore after it (a cluster node that gave it up).
  // Waits like Call.
  void Release();

private:
  struct cPlay;
  class cObserver;
  class cBreakControl;
  class cCueActions;
  friend class cObserver;
  friend class cBreakControl;
  friend class cCueActions;
  struct cStart;

  // The calls, on the lane.
  void execute(const cChannelCommand& command, const cCommandSource& source);
  void play(const cChannelCommand& command);
  void start(const cStart& start);
  void stop(bool bKeepPlay);
  // The play's stage; with bTarget the channel's target too.
  void closeOutput(bool bTarget = false);
  // False when the automation's call had nothing to do.
  bool pause(bool bAutomation);
  bool resume(bool bAutomation);
  // Tells the listener of a call the break automation carried out.
  void automationDone(cChannelCommand::eKind eCommand);
  void skip(int32_t nMs);
  void livePause(const cChannelCommand& command, const cCommandSource& source);
  void liveResume();
  // The live pause of the play ends by itself at dtAt (now, when that has passed).
  void scheduleLiveResume(const std::shared_ptr<cPlay>& pPlay, tUtcTime dtAt);
  // The cues' calls, from the cue source's timer thread: posted to the lane.
  void cueBreakOut(const Cues::cCueBreak& brk);
  void cueBreakReturn(const Cues::cCueReturn& ret);
  void liveData(const cChannelCommand& command);
  // The play on air, or a refusal: "No content playing!".
  std::shared_ptr<cPlay> currentPlay() const;
  // The automation's call, on the lane, if the play is still the one it was made for.
  void automationCall(uint64_t nGeneration, std::function<void(cPlay&)> call);

  // The library's events of one play, on the thread that sent them.
  void onModuleOnAir(cPlay& play, const cModuleOnAir& module);
  void onStateChanged(cPlay& play, int32_t nState);
  void onWaitingForResume(cPlay& play, int64_t nNextDataModule);
  void onHeldForLivePause(cPlay& play);
  void onPlayEnded(cPlay& play, ePlayEnd eEnd, const std::string& sFailure);

  void keep(cPlay& play, ePlayState eState, int64_t nRestartModule = 0, bool bLiveHide = false);
  void keepLocked(cPlay& play, ePlayState eState, int64_t nRestartModule, bool bLiveHide = false);
  void line(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) const;
  void statusChanged();

  const cChannelSettings m_settings;
  const std::shared_ptr<cClock> m_pClock;
  IChannelListener& m_listener;
  const std::shared_ptr<IStreamerLogger> m_pLibraryLogger;
  std::unique_ptr<cChannelOutput> m_pOutput;

  // The lane's own: one call at a time.
  bool m_bClosing = false;
  tUtcTime m_dtCallBegun{};
  uint64_t m_nGeneration = 0;
  std::optional<std::chrono::milliseconds> m_breakLength;  // the next play's automation
  std::atomic<int32_t> m_nNextContinuity{1};  // MPEG-2: where the next play's counter starts; written on the lane

  mutable std::mutex m_statusMutex;   // never held while calling the library or the listener
  std::shared_ptr<cPlay> m_pPlay;     // guarded by m_statusMutex; written on the lane
  cChannelStatus m_status;            // guarded by m_statusMutex
  int64_t m_nKeptPlaySeq = 0;         // guarded by m_statusMutex
  std::array<std::atomic<uint64_t>, 6> m_anModulesByKind{};

  std::unique_ptr<cChannelLane> m_pLane;  // its jobs end before the rest goes
  // Made after the lane, to which its calls go, and gone before it.
  std::unique_ptr<cCueActions> m_pCueActions;
  std::unique_ptr<Cues::cCueSource> m_pCues;
};

}  // namespace Brenlow::Streamer::Tool
