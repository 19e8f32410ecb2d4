#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

// What became of one schedule entry, as the database keeps it.
struct cScheduleMark {
  std::string sChannel;
  std::string sId;
  std::string sState;                 // "started", "ended" or "skipped"
  std::optional<tUtcTime> dtStarted;  // its first module on air
  std::optional<tUtcTime> dtEnded;    // off air, or when it was skipped

  bool operator==(const cScheduleMark&) const = default;
};

// Keeps the states of schedule entries in the database on a thread of its own, trying again
// until the database takes them, so that a channel's lane never waits for the database at the
// instant of a start. An entry's newest mark replaces one still waiting; marks of an entry that
// the database does not have (a schedule replaced meanwhile) are dropped. Any thread.
class cScheduleMarkWriter {
public:
  using tLog = std::function<void(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sChannel,
                                  const std::string& sMessage)>;

  cScheduleMarkWriter(std::shared_ptr<IAsRunDatabase> pDatabase, std::chrono::milliseconds retryInterval, tLog log);
  // Tries once more what waits, then stops.
  ~cScheduleMarkWriter();
  cScheduleMarkWriter(const cScheduleMarkWriter&) = delete;
  cScheduleMarkWriter& operator=(const cScheduleMarkWriter&) = delete;

  void Mark(cScheduleMark mark);
  // True once every mark given so far is in the database (or dropped), false at the deadline.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  size_t get_Pending() const;

private:
  using tKey = std::pair<std::string, std::string>;  // channel, id

  void run(std::stop_token stopToken);
  // Writes what waits; false when the database refused something.
  bool writePending();

  const std::shared_ptr<IAsRunDatabase> m_pDatabase;
  const std::chrono::milliseconds m_retryInterval;
  const tLog m_log;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::condition_variable m_written;
  std::map<tKey, std::pair<cScheduleMark, uint64_t>> m_pending;  // guarded by m_mutex: the mark and its number
  uint64_t m_nNext = 0;                                          // guarded by m_mutex
  bool m_bFailing = false;                                       // the writer's: logged once per outage
  std::jthread m_thread;                                         // last
};

}  // namespace Brenlow::Streamer::Tool
