#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Streamer/platform/cClock.h"
#include "tools/streamer/cues/ICueActions.h"
#include "tools/streamer/cues/ICueInput.h"
#include "tools/streamer/cues/cCueInterpreter.h"
#include "tools/streamer/cues/cProgrammeClock.h"
#include "tools/streamer/cues/cTsDemux.h"

namespace Brenlow::Streamer::Tool::Cues {

// A channel's programme cues, end to end: a reader thread receives the programme's transport
// stream, finds its SCTE-35 stream and PCR, places splice times on the channel's clock and
// interprets the cues; a timer thread, sleeping on that clock, calls the channel's actions at
// the splice times and watches for a stream gone silent (no section and no PCR for 5 s: told
// once at WARNING, and again when it is back). Both threads start with the object and stop at
// once when it is destroyed; after that no action is called. Status from any thread.
class cCueSource final : private cTsDemux::IHandler {
public:
  // waiting: nothing has come yet; up: sections or PCRs come; lost: silent for the silence time.
  enum class eCueState { eWaiting, eUp, eLost };

  struct cStatus {
    std::string sUrl;
    eCueState eState = eCueState::eWaiting;
    std::optional<tUtcTime> dtLastActivity;  // the last section or PCR
    std::optional<cTsDemux::cProgram> program;
    bool bClockLocked = false;
    std::optional<tUtcTicks> clockJitter;
    uint64_t nClockResets = 0;
    cCueCounters::cSnapshot counters;
    cTsDemux::cStats stream;
    std::optional<cCueBreak> onAir;
    size_t nPendingBreaks = 0;
  };

  // "waiting", "up", "lost": the status's `cues` value.
  static std::string_view StateName(eCueState eState) noexcept;

  // Opens the URL's input (std::runtime_error naming the URL when it cannot) and starts.
  cCueSource(const cCueSourceUrl& url, std::shared_ptr<cClock> pClock, ICueActions& actions, tCueLog log,
             const cCueOptions& options = {});
  // An input opened already: tests, and hosts with inputs of their own.
  cCueSource(std::unique_ptr<ICueInput> pInput, std::string sUrl, std::optional<uint16_t> nProgram,
             std::shared_ptr<cClock> pClock, ICueActions& actions, tCueLog log, const cCueOptions& options = {});
  ~cCueSource() override;
  cCueSource(const cCueSource&) = delete;
  cCueSource& operator=(const cCueSource&) = delete;

  cStatus Status() const;
  // 1 while up, else 0: the `streamer_cues_up` gauge.
  bool IsUp() const;
  uint16_t get_LocalPort() const noexcept { return m_pInput->get_LocalPort(); }

private:
  void readLoop(std::stop_token stopToken);
  void timerLoop(std::stop_token stopToken);
  void wakeTimer();

  // cTsDemux::IHandler, called from readLoop under m_mutex.
  void OnPcr(uint64_t nPcr, bool bDiscontinuity) override;
  void OnSpliceSection(std::span<const uint8_t> aSection) override;
  void OnProgram(const cTsDemux::cProgram& program) override;

  // Under m_mutex.
  void onActivity();
  void log(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) const;

  const std::string m_sUrl;
  const std::shared_ptr<cClock> m_pClock;
  ICueActions& m_actions;
  const tCueLog m_log;
  const cCueOptions m_options;
  std::unique_ptr<ICueInput> m_pInput;
  std::vector<uint8_t> m_aBuffer;  // the reader's

  mutable std::mutex m_mutex;
  cTsDemux m_demux;                      // guarded by m_mutex, as are the members to m_wake
  cProgrammeClock m_programmeClock;
  cCueInterpreter m_interpreter;
  tUtcTime m_dtArrival{};                // of the datagram being read
  tUtcTime m_dtSilentSince{};            // the start, or the last section or PCR
  std::optional<tUtcTime> m_dtLastActivity;
  eCueState m_eState = eCueState::eWaiting;
  std::optional<tUtcTime> m_dtClockLogged;
  std::optional<uint16_t> m_nPcrPid;
  std::stop_source m_wake;               // the timer's sleep in progress

  std::jthread m_timer;
  std::jthread m_reader;
};

}  // namespace Brenlow::Streamer::Tool::Cues
