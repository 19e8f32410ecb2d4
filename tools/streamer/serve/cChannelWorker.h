#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Brenlow::Streamer::Tool::Serve {

// The thread that makes a channel's own calls into its streamer: stopping a play that ended,
// the breaks of the automation. Send-thread events post work here, so a send thread never waits
// for a control call. Jobs run one at a time in time order; Post from any thread.
class cChannelWorker {
public:
  using tClock = std::chrono::steady_clock;

  cChannelWorker();
  // Drops the jobs not yet due and waits for the one in progress.
  ~cChannelWorker();
  cChannelWorker(const cChannelWorker&) = delete;
  cChannelWorker& operator=(const cChannelWorker&) = delete;

  void Post(std::function<void()> job) { PostAt(tClock::now(), std::move(job)); }
  void PostAt(tClock::time_point at, std::function<void()> job);

private:
  void run(std::stop_token stopToken);

  std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::multimap<tClock::time_point, std::function<void()>> m_jobs;  // guarded by m_mutex
  std::jthread m_thread;
};

}  // namespace Brenlow::Streamer::Tool::Serve
