#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/common/cStderrWriter.h"
#include "tools/streamer/play/commandSchedule.h"
#include "tools/streamer/play/operatorCommands.h"

namespace Brenlow::Streamer::Tool {

// What a play is made of, for its controller.
struct cPlaySetup {
  cChannelSettings channel;
  std::shared_ptr<cClock> pClock;             // the channel's clock: the system's, or a fast one
  std::shared_ptr<IStreamerLogger> pLogger;   // the library's and the channel's lines
  std::filesystem::path dir;
  int32_t nPlaytimeId = 0;
  bool bStartPaused = false;
  std::vector<cScheduledCommand> aSchedule;
  std::optional<int64_t> nMaxModules;  // stop once this many modules have gone out
  cStderrWriter* pConsole = nullptr;
};

// The console's adapter of one channel: it starts the play, hands the operator's commands (typed
// and scheduled) to the channel at their stream times, confirms them, shows a status line, and
// ends at the end of the data, on stop, or on a failure. Public operations are safe from any
// thread.
class cPlayController final : private IChannelListener {
public:
  explicit cPlayController(cPlaySetup setup);
  ~cPlayController() override;
  cPlayController(const cPlayController&) = delete;
  cPlayController& operator=(const cPlayController&) = delete;

  // Starts the play and runs it to its end; 0, or 1 after a failure whose line it wrote.
  // std::runtime_error when the play cannot start.
  int Run();

  void OnInputLine(std::string sLine);
  void OnInputClosed();
  void OnStopSignal();

  cChannelCore& get_Channel() noexcept { return *m_pChannel; }

private:
  using tLock = std::unique_lock<std::mutex>;

  // IChannelListener
  void OnModuleOnAir(const cModuleOnAir& module, const cStreamPosition& position) override;
  void OnStatusChanged(int32_t nPlaytime, int32_t nState) override;
  void OnPlayEnded(int32_t nPlaytime, ePlayEnd eEnd, const std::string& sFailure) override;
  void OnLivePauseHeld(const std::string& sFailure) override;
  void OnLine(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) override;

  // Hands one operator command to the channel at dtDue; console commands are answered here.
  void submit(const cOperatorCommand& command, tUtcTime dtDue, std::string sOrigin, bool bConfirm);
  void stopPlay();
  void endOnStall();
  void endWith(std::optional<std::string> sFailure);
  int finish();
  void showStatus(std::stop_token stopToken);
  std::string streamTimeText(tUtcTime dtTime) const;
  std::string statusText() const;

  cPlaySetup m_setup;
  tUtcTime m_dtPlayStart{};

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bEnded = false;                   // guarded by m_mutex: the play is over or is to be stopped
  std::optional<std::string> m_sFailure;   // guarded by m_mutex
  bool m_bInputClosed = false;             // guarded by m_mutex
  bool m_bPlayStarted = false;             // guarded by m_mutex

  std::atomic<uint64_t> m_nModules{0};
  std::atomic<bool> m_bHoldNoticeShown{false};
  std::atomic<bool> m_bStopping{false};

  std::unique_ptr<cChannelCore> m_pChannel;
  std::jthread m_statusLine;  // last: it stops first
};

}  // namespace Brenlow::Streamer::Tool
