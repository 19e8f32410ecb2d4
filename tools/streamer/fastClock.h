#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// What a fast clock tells the controller of a fast play about each use of it.
class IFastClockObserver {
public:
  virtual ~IFastClockObserver() = default;
  // A thread read the time.
  virtual void onNow() = 0;
  // A thread sleeps until dtDeadline. Returns once the controller has run every event due by
  // then and moved the clock to the deadline; false at once on a stop request.
  virtual bool awaitAdvance(tUtcTime dtDeadline, const std::stop_token& stopToken) = 0;
};

// A clock for rendering as fast as the machine can: its time moves only when a thread sleeps
// on it, by exactly the time slept, so a play keeps the schedule it would keep in real time.
// With an observer, each sleep first lets the controller act at the stream times it passes.
// Safe from any thread.
class cFastClock final : public cClock {
public:
  explicit cFastClock(tUtcTime dtStart);

  // Set before the play starts; nullptr makes every sleep move the time on at once.
  void set_Observer(IFastClockObserver* pObserver) noexcept { m_pObserver = pObserver; }

  tUtcTime Now() override;
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stopToken) override;

  // The time, without telling the observer.
  tUtcTime Peek() const;
  // Moves the time forward; an earlier time is ignored.
  void AdvanceTo(tUtcTime dtTime);

private:
  mutable std::mutex m_mutex;
  tUtcTime m_dtNow;  // guarded by m_mutex
  IFastClockObserver* m_pObserver = nullptr;
};

}  // namespace Brenlow::Streamer::Tool
