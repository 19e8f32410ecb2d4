/*
 * Queues channel events in memory and writes them to the database in batches from one background
 * thread. Push appends under the mutex without waking the thread, which runs on an interval or
 * when Flush asks. It copies a batch from the front of the queue, writes it with the mutex
 * released and erases it only afterwards, so a refused batch is still at the front, in order, for
 * the next attempt.
 */
#include "tools/streamer/asrun/cHistoryWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace Brenlow::Streamer::Tool {

cHistoryWriter::cHistoryWriter(std::shared_ptr<IAsRunDatabase> pDatabase, cHistoryWriterSettings settings, tLog log)
    : m_pDatabase(std::move(pDatabase)),
      m_settings([&] {
        settings.nMemoryBound = std::max<size_t>(settings.nMemoryBound, 1);
        // The bound is raised to at least 1 first, because clamp needs an upper limit no lower
        // than its lower one. A bound of 0 with 500 batch rows gives 1 and 1.
        settings.nBatchRows = std::clamp<size_t>(settings.nBatchRows, 1, settings.nMemoryBound);
        return settings;
      }()),
      m_log(std::move(log)),
      m_thread([this](std::stop_token stopToken) { run(stopToken); }) {}

cHistoryWriter::~cHistoryWriter() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

bool cHistoryWriter::Push(cHistoryRow row) noexcept {
  {
    const std::lock_guard lock(m_mutex);
    if (m_pending.size() >= m_settings.nMemoryBound) {
      m_nDropped.fetch_add(1);
      return false;
    }
    try {
      m_pending.push_back(std::move(row));
    } catch (...) {
      m_nDropped.fetch_add(1);
      return false;
    }
  }
  return true;
}

bool cHistoryWriter::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  ++m_nFlushRequests;
  m_wake.notify_one();
  // Waits for an empty queue, so rows pushed by other threads during the wait must be written too
  // before this returns true.
  return m_progress.wait_until(lock, deadline, [&] { return m_pending.empty(); });
}

cHistoryWriterCounts cHistoryWriter::get_Counts() const {
  cHistoryWriterCounts counts;
  {
    const std::lock_guard lock(m_mutex);
    counts.nPending = m_pending.size();
  }
  counts.nWritten = m_nWritten.load();
  counts.nDropped = m_nDropped.load();
  counts.nDatabaseErrors = m_nDatabaseErrors.load();
  return counts;
}

void cHistoryWriter::run(std::stop_token stopToken) {
  uint64_t nFlushesSeen = 0;
  while (!stopToken.stop_requested()) {
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, stopToken, m_bFailing ? m_settings.retryInterval : m_settings.batchInterval,
                      [&] { return m_nFlushRequests != nFlushesSeen; });
      nFlushesSeen = m_nFlushRequests;
    }
    if (stopToken.stop_requested()) break;
    writePending();
  }
  writePending();
}

bool cHistoryWriter::writePending() {
  std::vector<cHistoryRow> aBatch;
  for (;;) {
    {
      const std::lock_guard lock(m_mutex);
      const size_t nRows = std::min(m_pending.size(), m_settings.nBatchRows);
      aBatch.assign(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(nRows));
    }
    if (aBatch.empty()) return true;
    try {
      m_pDatabase->AppendHistory(aBatch);
    } catch (const std::exception& error) {
      m_nDatabaseErrors.fetch_add(1);
      if (!m_bFailing && m_log)
        m_log(IStreamerLogger::eStreamerLogLevel_FAILURE,
              fmt::format("channel history not written, keeping up to {} rows in memory and trying again: {}",
                          m_settings.nMemoryBound, error.what()));
      m_bFailing = true;
      return false;
    }
    if (m_bFailing && m_log)
      m_log(IStreamerLogger::eStreamerLogLevel_INFO,
            fmt::format("channel history written again; {} rows were dropped in all", m_nDropped.load()));
    m_bFailing = false;
    {
      const std::lock_guard lock(m_mutex);
      // Erasing by count removes exactly the rows written: only this thread takes from the front,
      // and a Push during the write added at the back.
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(aBatch.size()));
      m_nWritten.fetch_add(aBatch.size());
    }
    m_progress.notify_all();
  }
}

}  // namespace Brenlow::Streamer::Tool
