/*
 * Runs a channel's cues on two threads that share one mutex. The reader stamps each datagram with
 * its arrival time and feeds the demultiplexer, which calls back with the lock held: PCRs go to
 * the programme clock, splice sections through the parser to the interpreter. The timer collects
 * the due actions under the lock, runs them with it released, then sleeps until the next due time
 * or the silence limit. A splice section, or the stream coming up, cuts that sleep short through
 * m_wake.
 */
#include "tools/streamer/cues/cCueSource.h"

#include <fmt/format.h>

#include <exception>
#include <variant>

#include "tools/streamer/cues/cSpliceInfoParser.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

// Above the largest UDP payload over IPv4, 65,507 bytes.
constexpr size_t knDatagramBuffer = 65536;
// The timer wakes at least this often, with nothing due.
constexpr auto knLongestSleep = std::chrono::hours(1);
// PCR discontinuities are told at most once in this long.
constexpr auto knClockLogInterval = std::chrono::seconds(10);

std::string secondsText(tUtcTicks d) { return fmt::format("{:.3f} s", std::chrono::duration<double>(d).count()); }

}  // namespace

std::string_view cCueSource::StateName(eCueState eState) noexcept {
  switch (eState) {
    case eCueState::eWaiting: return "waiting";
    case eCueState::eUp: return "up";
    case eCueState::eLost: return "lost";
  }
  // Reached only by a value that is no enumerator; without it such a value would run off the end
  // of the function.
  return "waiting";
}

cCueSource::cCueSource(const cCueSourceUrl& url, std::shared_ptr<cClock> pClock, ICueActions& actions, tCueLog log,
                       const cCueOptions& options)
    : cCueSource(ICueInput::Open(url, log), url.sText, url.nProgram, std::move(pClock), actions, log, options) {}

cCueSource::cCueSource(std::unique_ptr<ICueInput> pInput, std::string sUrl, std::optional<uint16_t> nProgram,
                       std::shared_ptr<cClock> pClock, ICueActions& actions, tCueLog log, const cCueOptions& options)
    : m_sUrl(std::move(sUrl)),
      m_pClock(std::move(pClock)),
      m_actions(actions),
      m_log(std::move(log)),
      m_options(options),
      m_pInput(std::move(pInput)),
      m_aBuffer(knDatagramBuffer),
      m_demux(*this, nProgram),
      m_programmeClock(options),
      m_interpreter(m_log, options) {
  // Set before the threads start, so it needs no lock; silence counts from here when nothing ever
  // comes. The threads start last, once the members they use are built.
  m_dtSilentSince = m_pClock->Now();
  m_timer = std::jthread([this](std::stop_token stopToken) { timerLoop(std::move(stopToken)); });
  m_reader = std::jthread([this](std::stop_token stopToken) { readLoop(std::move(stopToken)); });
}

cCueSource::~cCueSource() {
  // Both stops are requested before either join, so the threads wind down side by side.
  m_reader.request_stop();
  m_timer.request_stop();
  m_reader.join();
  m_timer.join();
}

void cCueSource::log(eLevel eLevel, const std::string& sLine) const {
  if (m_log) m_log(eLevel, sLine);
}

// Stops the source timerLoop published for its current round. More calls in the same round change
// nothing.
void cCueSource::wakeTimer() { m_wake.request_stop(); }

void cCueSource::readLoop(std::stop_token stopToken) {
  // Runs Wake on the thread that requests the stop, so a Receive in progress can return and the
  // loop can see the request.
  const std::stop_callback wake(stopToken, [this] { m_pInput->Wake(); });
  while (!stopToken.stop_requested()) {
    try {
      const std::optional<std::span<const uint8_t>> aPayload = m_pInput->Receive(m_aBuffer);
      if (!aPayload) continue;
      // Read before taking the lock, so that waiting for the timer thread does not count as a
      // later arrival.
      const tUtcTime dtArrival = m_pClock->Now();
      std::scoped_lock lock(m_mutex);
      m_dtArrival = dtArrival;
      m_demux.FeedDatagram(*aPayload);
    } catch (const std::exception& e) {
      // The channel goes on without this datagram rather than lose its host.
      log(eLevel::eStreamerLogLevel_FAILURE, std::string("reading cues: ") + e.what());
    }
  }
}

void cCueSource::timerLoop(std::stop_token stopToken) {
  std::vector<cCueInterpreter::tAction> aActions;
  while (!stopToken.stop_requested()) {
    aActions.clear();
    // A new source each round: a stop_source once stopped stays stopped, and the next sleep would
    // end at once.
    std::stop_source wake;
    tUtcTime dtDeadline{};
    {
      std::scoped_lock lock(m_mutex);
      const tUtcTime dtNow = m_pClock->Now();
      m_interpreter.RunDue(dtNow, aActions);
      // With silence at 5 s and the last PCR at 12:00:00 the timer wakes at 12:00:05. If another
      // PCR came at 12:00:03, this gives 12:00:08 and it sleeps again.
      const tUtcTime dtSilent = m_dtSilentSince + m_options.silence;
      if (m_eState != eCueState::eLost && dtNow >= dtSilent) {
        log(eLevel::eStreamerLogLevel_WARNING,
            m_eState == eCueState::eWaiting
                ? fmt::format("cue stream {} lost: nothing has come for {}", m_sUrl, secondsText(dtNow - m_dtSilentSince))
                : fmt::format("cue stream {} lost: no section and no PCR for {}", m_sUrl,
                              secondsText(dtNow - m_dtSilentSince)));
        m_eState = eCueState::eLost;
      }
      dtDeadline = dtNow + knLongestSleep;
      // Once lost, the silence limit is in the past; as a deadline it would keep the loop
      // spinning.
      if (m_eState != eCueState::eLost) dtDeadline = std::min(dtDeadline, dtSilent);
      if (const std::optional<tUtcTime> dtDue = m_interpreter.NextDue()) dtDeadline = std::min(dtDeadline, *dtDue);
      // Copies share one stop state. Published under the lock, so a cue arriving before SleepUntil
      // begins stops this round's token and is not left until the old deadline.
      m_wake = wake;
    }
    // The lock is released here, so an action may call Status or IsUp without deadlock. Each
    // action has its own try, so one that throws does not hold back the next.
    for (const cCueInterpreter::tAction& action : aActions) {
      try {
        if (const auto* pBreak = std::get_if<cCueBreak>(&action))
          m_actions.BreakOut(*pBreak);
        else
          m_actions.BreakReturn(std::get<cCueReturn>(action));
      } catch (const std::exception& e) {
        log(eLevel::eStreamerLogLevel_FAILURE, std::string("the channel refused a cue's action: ") + e.what());
      }
    }
    // The actions took time, so the deadline is worked out again before sleeping.
    if (!aActions.empty()) continue;
    const std::stop_callback stop(stopToken, [&wake] { wake.request_stop(); });
    m_pClock->SleepUntil(dtDeadline, wake.get_token());
  }
}

void cCueSource::onActivity() {
  m_dtSilentSince = m_dtArrival;
  m_dtLastActivity = m_dtArrival;
  // While up, the timer is left asleep: its old silence limit is merely early, and it recomputes
  // on waking.
  if (m_eState == eCueState::eUp) return;
  if (m_eState == eCueState::eLost)
    log(eLevel::eStreamerLogLevel_WARNING, fmt::format("cue stream {} is back", m_sUrl));
  else
    log(eLevel::eStreamerLogLevel_INFO, fmt::format("cue stream {} is up", m_sUrl));
  m_eState = eCueState::eUp;
  // The timer watches for silence again.
  wakeTimer();
}

void cCueSource::OnPcr(uint64_t nPcr, bool bDiscontinuity) {
  const cProgrammeClock::ePcr eWhat = m_programmeClock.OnPcr(nPcr, m_dtArrival, bDiscontinuity);
  onActivity();
  if (eWhat == cProgrammeClock::ePcr::eContinued || eWhat == cProgrammeClock::ePcr::eFirst) return;
  // Only a logged restart moves the mark: after a line at 0 s, one at 4 s is silent and one at 10
  // s is told.
  if (m_dtClockLogged && m_dtArrival < *m_dtClockLogged + knClockLogInterval) return;
  m_dtClockLogged = m_dtArrival;
  log(eLevel::eStreamerLogLevel_INFO, eWhat == cProgrammeClock::ePcr::eDiscontinuity
                                          ? "PCR discontinuity: the programme clock starts anew"
                                          : "the PCR jumped: the programme clock starts anew");
}

void cCueSource::OnSpliceSection(std::span<const uint8_t> aSection) {
  // Even a section that fails to parse shows the stream is alive.
  onActivity();
  const cSpliceParseResult result = cSpliceInfoParser::Parse(aSection);
  if (result)
    m_interpreter.OnSection(result.info, m_dtArrival, m_programmeClock);
  else
    m_interpreter.OnMalformed(result, m_dtArrival);
  // The section may have brought a break's start or end ahead of the timer's deadline.
  wakeTimer();
}

void cCueSource::OnProgram(const cTsDemux::cProgram& program) {
  // PCRs on another PID may follow another time base, so the old clock is dropped. An empty
  // m_nPcrPid also differs, so the first programme resets too.
  if (m_nPcrPid != program.nPcrPid) m_programmeClock.Reset();
  m_nPcrPid = program.nPcrPid;
  std::string sLine = fmt::format("cue stream {}: programme {} (PMT PID {})", m_sUrl, program.nProgram, program.nPmtPid);
  eLevel eLevel = eLevel::eStreamerLogLevel_INFO;
  if (program.nSplicePid)
    sLine += fmt::format(", SCTE-35 on PID {}", *program.nSplicePid);
  else {
    sLine += ", no SCTE-35 stream (type 0x86) in its PMT: no cues";
    eLevel = eLevel::eStreamerLogLevel_WARNING;
  }
  if (program.nPcrPid != cPmt::smk_nNoPcrPid)
    sLine += fmt::format(", PCR on PID {}", program.nPcrPid);
  else {
    sLine += ", no PCR: only immediate cues can be placed";
    eLevel = eLevel::eStreamerLogLevel_WARNING;
  }
  log(eLevel, sLine);
}

bool cCueSource::IsUp() const {
  std::scoped_lock lock(m_mutex);
  return m_eState == eCueState::eUp;
}

cCueSource::cStatus cCueSource::Status() const {
  // One lock for all the fields, so they describe the same moment.
  std::scoped_lock lock(m_mutex);
  cStatus status;
  status.sUrl = m_sUrl;
  status.eState = m_eState;
  status.dtLastActivity = m_dtLastActivity;
  status.program = m_demux.get_Program();
  status.bClockLocked = m_programmeClock.IsLocked();
  status.clockJitter = m_programmeClock.get_Jitter();
  status.nClockResets = m_programmeClock.get_Resets();
  status.counters = m_interpreter.get_Counters().Snapshot();
  status.stream = m_demux.get_Stats();
  const cCueInterpreter::cState state = m_interpreter.get_State();
  status.onAir = state.onAir;
  status.nPendingBreaks = state.nPending;
  return status;
}

}  // namespace Brenlow::Streamer::Tool::Cues
