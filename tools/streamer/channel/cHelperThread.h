#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Brenlow::Streamer::Tool {

// Runs one job at a time on a thread of its own, for control calls that wait for the send
// thread (a hiding live pause, the live resume that sends its module). Start may be called from
// any thread while no job runs; the destructor waits for the job in progress.
class cHelperThread {
public:
  // onStart runs on the thread before its first job.
  explicit cHelperThread(std::function<void()> onStart = {});
  ~cHelperThread();
  cHelperThread(const cHelperThread&) = delete;
  cHelperThread& operator=(const cHelperThread&) = delete;

  void Start(std::function<void()> job);
  std::thread::id get_Id() const noexcept { return m_id; }

private:
  void run(const std::function<void()>& onStart, std::stop_token stopToken);

  std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::optional<std::function<void()>> m_job;  // guarded by m_mutex
  std::jthread m_thread;
  std::thread::id m_id;
};

}  // namespace Brenlow::Streamer::Tool
