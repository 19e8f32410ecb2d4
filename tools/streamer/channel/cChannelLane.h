#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/cHelperThread.h"
#include "tools/streamer/common/cFastClock.h"

namespace Brenlow::Streamer::Tool {

// The thread that carries out one channel's control calls, one at a time, each at its instant
// of the channel's clock: operator commands, the break automation's calls, timed resumes, the
// stop of a play that ended. A job that waits for the send thread (a hiding live pause, the
// live resume that sends its module) hands its rest to the helper thread, so the lane goes on;
// operator jobs wait for the helper, the automation's do not. Jobs due at one instant run in
// the order they were posted.
//
// On a fast clock both threads take part in it (the lane first, so that among sleepers due at
// one instant a command goes before the module due with it), and the lane tells when nothing
// could ever move the time again. Safe from any thread.
class cChannelLane {
public:
  using tJob = std::function<void()>;
  enum class eKind { eOperator, eAutomation };

  explicit cChannelLane(std::shared_ptr<cClock> pClock);
  // Drops the jobs not begun and waits for the lane's and the helper's job in progress.
  ~cChannelLane();
  cChannelLane(const cChannelLane&) = delete;
  cChannelLane& operator=(const cChannelLane&) = delete;

  // A job for dtDue (none: now); its ticket, or 0 once the lane is closed (the job is dropped).
  uint64_t Post(tJob job, std::optional<tUtcTime> dtDue = std::nullopt, eKind eLane = eKind::eOperator);
  // Takes back a job that has not begun; true when it did.
  bool Cancel(uint64_t nTicket);

  // Runs job on the calling thread as if it were a lane job: after the job in progress and
  // before the next, for a call that must take effect before the calling thread goes on (the
  // break automation's pause, made on the send thread that reported its module). Gives up,
  // returning false, once giveUp() says so (the play is being stopped and waits for the caller).
  bool RunHere(const tJob& job, const std::function<bool()>& giveUp);

  // From a lane job: runs job on the helper thread; operator jobs wait until it returns.
  void Handover(tJob job);
  // Operator jobs wait from HoldOperators until ReleaseOperators, as they wait for the helper:
  // for a call whose rest another thread carries out (a fast play's hiding live pause).
  void HoldOperators();
  void ReleaseOperators();

  // The clock's time; on a fast clock without taking part in it.
  tUtcTime Now() const;
  const std::shared_ptr<cClock>& get_Clock() const noexcept { return m_pClock; }
  cFastClock* get_FastClock() const noexcept { return m_pFast; }
  cFastClock::tParticipant get_HelperParticipant() const noexcept { return m_nHelperParticipant; }
  bool IsLaneThread() const noexcept { return std::this_thread::get_id() == m_laneId; }

  // Fast clock: from now on, once no job could run and no thread of the play could move the
  // time, onStall runs once on the lane (the play waits for a command nobody can type).
  void EndOnStall(std::function<void()> onStall);

  // Drops the jobs not begun; later posts are dropped too. The job in progress runs to its end.
  void Close();

private:
  struct cJob {
    tUtcTime dtDue{};
    uint64_t nTicket = 0;
    eKind eLane = eKind::eOperator;
    tJob job;
  };
  using tLock = std::unique_lock<std::mutex>;

  void run(std::stop_token stopToken);
  std::optional<cJob> takeRunnableLocked(tUtcTime dtLimit);
  std::optional<tUtcTime> nextDueLocked() const;
  // Waits for the next job's instant or a change, on the clock.
  void waitLocked(tLock& lock, const std::stop_token& stopToken);
  void changedLocked();

  const std::shared_ptr<cClock> m_pClock;
  cFastClock* const m_pFast;
  const cFastClock::tParticipant m_nLaneParticipant;
  const cFastClock::tParticipant m_nHelperParticipant;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::vector<cJob> m_aJobs;          // guarded by m_mutex
  uint64_t m_nNextTicket = 0;         // guarded by m_mutex
  uint64_t m_nChanges = 0;            // guarded by m_mutex
  bool m_bHelperBusy = false;         // guarded by m_mutex
  bool m_bOperatorsHeld = false;      // guarded by m_mutex
  bool m_bClosed = false;             // guarded by m_mutex
  std::function<void()> m_onStall;    // guarded by m_mutex
  std::stop_source* m_pWaitStop = nullptr;  // guarded by m_mutex: ends the lane's sleep on the clock
  std::thread::id m_laneId;
  std::mutex m_jobMutex;  // held by the lane while a job runs, and by RunHere

  cHelperThread m_helper;  // joins before the lane goes
  std::jthread m_thread;   // last: stopped first
};

}  // namespace Brenlow::Streamer::Tool
