#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/IAsRunDatabase.h"

namespace Brenlow::Streamer::Tool {

struct cAsRunWriterSettings {
  // Rows held in memory, written or not: while the database refuses, what comes beyond is dropped.
  size_t nMemoryBound = 100'000;
  // The room the writer starts with; it doubles, up to the bound, as rows wait for the database.
  // A full bound taken at start would hold a process with one channel at twice its size.
  size_t nStartRoom = 4096;
  // The longest a row waits before its batch is written while the database takes them.
  std::chrono::milliseconds batchInterval{250};
  // The wait before trying a refusing database again.
  std::chrono::milliseconds retryInterval{1000};
  // Rows per transaction: after an outage the backlog goes in steps of this size.
  size_t nBatchRows = 1000;
  // With nothing to write, the database is read this long after the last contact, so that an
  // outage shows in get_Counts().bDatabaseUp before the next row waits for it.
  std::chrono::milliseconds probeInterval{5000};
};

struct cAsRunWriterCounts {
  uint64_t nWritten = 0;
  uint64_t nPending = 0;         // in memory, not yet in the database
  uint64_t nDropped = 0;         // lost beyond the memory bound
  uint64_t nDatabaseErrors = 0;  // failed writes
  uint64_t nRoom = 0;            // rows the memory holds now, up to the bound
  uint64_t nFenced = 0;          // refused by the database: written under an epoch no longer the channel's
  bool bDatabaseUp = true;       // the last write or probe succeeded
};

// Takes the rows of the modules on air from the send threads and writes them in batches on a
// thread of its own. A row stays in memory until its transaction committed, so a refusing
// database loses nothing up to the bound, and a failed batch is written again whole or not at all.
// Rows go to the database in the order they were handed over.
class cAsRunWriter {
public:
  using tLog = std::function<void(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage)>;

  cAsRunWriter(std::shared_ptr<IAsRunDatabase> pDatabase, cAsRunWriterSettings settings, tLog log);
  // Tries once more to write what is pending, then stops; call Flush first for a longer wait.
  ~cAsRunWriter();
  cAsRunWriter(const cAsRunWriter&) = delete;
  cAsRunWriter& operator=(const cAsRunWriter&) = delete;

  // From any thread, a send thread included: never waits for the database and allocates nothing
  // for channel names up to 32 characters, unless rows come faster than the writer makes room
  // for them during an outage. False when the row was dropped (memory bound reached).
  bool Push(std::string_view sChannel, const cModuleOnAir& module, const cAsRunProgress& progress = {},
            const cAsRunFence& fence = {}) noexcept;
  bool Push(const cAsRunRow& row) noexcept;

  // Writes everything pending now; true when all of it is in the database by the deadline.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  cAsRunWriterCounts get_Counts() const;

private:
  template <typename tFill>
  bool push(tFill fill) noexcept;
  void run(std::stop_token stopToken);
  // Writes batches until nothing is pending (true) or the database refuses (false).
  bool writePending();
  void noteFailure(const std::string& sMessage);
  void noteSuccess();
  void logDropped();
  // The writer's: a bigger ring, made off the lock, once half the room waits for the database.
  void makeRoomAhead();
  // Moves the pending rows, oldest first, into a bigger ring and keeps it; the old one is returned.
  std::vector<cAsRunRow> takeRingLocked(std::vector<cAsRunRow> aBigger) noexcept;
  bool wantsRoomLocked() const noexcept;
  // Reads the database when nothing was said to it for probeInterval.
  void probeWhenIdle();

  const std::shared_ptr<IAsRunDatabase> m_pDatabase;
  const cAsRunWriterSettings m_settings;
  const tLog m_log;

  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;   // the writer: a flush asked for, or a full batch
  std::condition_variable m_progress;   // Flush: rows written
  std::vector<cAsRunRow> m_aRing;       // guarded by m_mutex; nStartRoom up to nMemoryBound rows
  size_t m_nHead = 0;                   // guarded by m_mutex: the oldest pending row
  size_t m_nCount = 0;                  // guarded by m_mutex
  uint64_t m_nFlushRequests = 0;        // guarded by m_mutex

  std::atomic<uint64_t> m_nWritten{0};
  std::atomic<uint64_t> m_nDropped{0};
  std::atomic<uint64_t> m_nDatabaseErrors{0};
  std::atomic<uint64_t> m_nDroppedUnlogged{0};
  std::atomic<bool> m_bDatabaseUp{true};  // opened by the caller, so up at the start

  // The writer thread's own.
  std::vector<cAsRunRow> m_aBatch;
  std::set<std::string> m_loggedFailures;  // the failures logged in this outage
  uint64_t m_nFailedAttempts = 0;
  uint64_t m_nDroppedInOutage = 0;
  std::chrono::steady_clock::time_point m_lastContact = std::chrono::steady_clock::now();

  std::jthread m_thread;  // last: started when everything it uses is built
};

}  // namespace Brenlow::Streamer::Tool
