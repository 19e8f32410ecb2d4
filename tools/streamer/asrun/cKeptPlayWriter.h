#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

// Keeps each channel's play in the database on a thread of its own and tries again until the
// database takes it, so that a change the service answered as done is never undone by a
// restart while the database refused for a while. Only a channel's newest play is written:
// an older one still waiting is replaced. Any thread; Save never waits for the database.
class cKeptPlayWriter {
public:
  using tLog = std::function<void(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sChannel,
                                  const std::string& sMessage)>;

  cKeptPlayWriter(std::shared_ptr<IAsRunDatabase> pDatabase, std::chrono::milliseconds retryInterval, tLog log);
  // Tries once more what waits, then stops.
  ~cKeptPlayWriter();
  cKeptPlayWriter(const cKeptPlayWriter&) = delete;
  cKeptPlayWriter& operator=(const cKeptPlayWriter&) = delete;

  // Queues the play; the number of this save of its channel.
  uint64_t Save(const cChannelPlay& play);
  // True once the channel's save nSave (or a later one) is in the database, false at the deadline.
  bool WaitWritten(const std::string& sChannel, uint64_t nSave, std::chrono::steady_clock::time_point deadline);
  // Saves not yet in the database.
  size_t get_Pending() const;

private:
  struct cChannelSaves {
    cChannelPlay play;
    uint64_t nQueued = 0;   // the newest save
    uint64_t nWritten = 0;  // the newest save in the database
    bool bFailing = false;  // its last attempt failed (logged once per outage)
  };

  void run(std::stop_token stopToken);
  // Writes what waits; false when the database refused something.
  bool writePending();

  const std::shared_ptr<IAsRunDatabase> m_pDatabase;
  const std::chrono::milliseconds m_retryInterval;
  const tLog m_log;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::condition_variable m_written;
  std::map<std::string, cChannelSaves> m_channels;  // guarded by m_mutex
  uint64_t m_nOpenings = 0;                        // the run thread's: the database's, as last seen
  std::jthread m_thread;                           // last
};

}  // namespace Brenlow::Streamer::Tool
