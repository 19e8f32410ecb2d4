#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace Brenlow::Streamer::Tool {

// Wakes the output stages of one process at the instants of one shared PSI grid (every 100 ms of
// the steady clock from the pacer's start). A thousand channels then cost ten wake-ups a second
// instead of ten thousand, and their tables leave together instead of at a thousand phases.
class cPsiPacer {
public:
  using tSteady = std::chrono::steady_clock;
  using tTick = std::function<void(tSteady::time_point instant)>;

  cPsiPacer();
  ~cPsiPacer();
  cPsiPacer(const cPsiPacer&) = delete;
  cPsiPacer& operator=(const cPsiPacer&) = delete;

  // The first instant of the grid after t.
  tSteady::time_point InstantAfter(tSteady::time_point t) const;

  // While it lives, tick runs on the pacer's thread at every instant of the grid. Its end waits
  // for a tick under way, so nothing it refers to is used after it.
  class cSubscription {
  public:
    cSubscription() = default;
    cSubscription(cSubscription&& other) noexcept;
    cSubscription& operator=(cSubscription&& other) noexcept;
    ~cSubscription() { Reset(); }
    void Reset();

  private:
    friend class cPsiPacer;
    cSubscription(cPsiPacer* pPacer, std::list<tTick>::iterator it) : m_pPacer(pPacer), m_it(it) {}
    cPsiPacer* m_pPacer = nullptr;
    std::list<tTick>::iterator m_it;
  };
  [[nodiscard]] cSubscription Subscribe(tTick tick);

private:
  void run(std::stop_token stopToken);

  const tSteady::time_point m_start;
  std::mutex m_mutex;  // held through a tick, so a subscription ends between ticks
  std::condition_variable_any m_cv;
  std::list<tTick> m_aTicks;
  std::jthread m_thread;  // last: stopped before the rest goes
};

}  // namespace Brenlow::Streamer::Tool
