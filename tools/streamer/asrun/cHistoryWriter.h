#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

struct cHistoryWriterSettings {
  // Rows held in memory while the database refuses; beyond them rows are dropped and counted.
  size_t nMemoryBound = 10'000;
  std::chrono::milliseconds batchInterval{250};
  std::chrono::milliseconds retryInterval{1000};
  size_t nBatchRows = 500;
};

struct cHistoryWriterCounts {
  uint64_t nWritten = 0;
  uint64_t nPending = 0;
  uint64_t nDropped = 0;
  uint64_t nDatabaseErrors = 0;
};

// Writes the channels' history on a thread of its own, in batches, in the order handed over. A
// channel's events (plays, pauses, schedule actions) come a few a minute, not one a module, so a
// row is a plain queued copy; a row stays queued until its transaction committed. Safe from any
// thread, a send thread's events included: Push never waits for the database.
class cHistoryWriter {
public:
  using tLog = std::function<void(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage)>;

  cHistoryWriter(std::shared_ptr<IAsRunDatabase> pDatabase, cHistoryWriterSettings settings, tLog log);
  // Tries once more to write what is pending, then stops.
  ~cHistoryWriter();
  cHistoryWriter(const cHistoryWriter&) = delete;
  cHistoryWriter& operator=(const cHistoryWriter&) = delete;

  // False when the row was dropped (memory bound reached, or no memory).
  bool Push(cHistoryRow row) noexcept;
  // Writes everything pending now; true when all of it is in the database by the deadline.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  cHistoryWriterCounts get_Counts() const;

private:
  void run(std::stop_token stopToken);
  bool writePending();

  const std::shared_ptr<IAsRunDatabase> m_pDatabase;
  const cHistoryWriterSettings m_settings;
  const tLog m_log;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::condition_variable m_progress;
  std::deque<cHistoryRow> m_pending;  // guarded by m_mutex
  uint64_t m_nFlushRequests = 0;      // guarded by m_mutex

  std::atomic<uint64_t> m_nWritten{0};
  std::atomic<uint64_t> m_nDropped{0};
  std::atomic<uint64_t> m_nDatabaseErrors{0};
  bool m_bFailing = false;  // the writer thread's own

  std::jthread m_thread;  // last: started when everything it uses is built
};

}  // namespace Brenlow::Streamer::Tool
