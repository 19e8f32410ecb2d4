#include "tools/streamer/asrun/cAsRunWriter.h"

#include <fmt/format.h>

#include <algorithm>

namespace Brenlow::Streamer::Tool {

namespace {

// Channel names are 1 to 32 characters: a slot with this much room takes any name without allocating.
constexpr size_t kChannelNameRoom = 32;

std::vector<cAsRunRow> reservedRows(size_t nRows) {
  std::vector<cAsRunRow> aRows(nRows);
  for (cAsRunRow& row : aRows) row.sChannel.reserve(kChannelNameRoom);
  return aRows;
}

}  // namespace

cAsRunWriter::cAsRunWriter(std::shared_ptr<IAsRunDatabase> pDatabase, cAsRunWriterSettings settings, tLog log)
    : m_pDatabase(std::move(pDatabase)),
      m_settings([&] {
        settings.nMemoryBound = std::max<size_t>(settings.nMemoryBound, 1);
        settings.nBatchRows = std::clamp<size_t>(settings.nBatchRows, 1, settings.nMemoryBound);
        settings.nStartRoom = std::clamp<size_t>(settings.nStartRoom, 1, settings.nMemoryBound);
        return settings;
      }()),
      m_log(std::move(log)),
      m_aRing(reservedRows(m_settings.nStartRoom)),
      m_aBatch(reservedRows(m_settings.nBatchRows)),
      m_thread([this](std::stop_token stopToken) { run(stopToken); }) {}

cAsRunWriter::~cAsRunWriter() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

template <typename tFill>
bool cAsRunWriter::push(tFill fill) noexcept {
  bool bWake = false;
  {
    const std::lock_guard lock(m_mutex);
    if (m_nCount == m_aRing.size() && m_aRing.size() < m_settings.nMemoryBound) {
      // The writer did not make room in time: rarely, and only while the database refuses.
      try {
        (void)takeRingLocked(reservedRows(std::min(m_settings.nMemoryBound, 2 * m_aRing.size())));
      } catch (...) {  // no memory: the row is dropped below, and counted
      }
    }
    if (m_nCount == m_aRing.size()) {
      // Keep the oldest: the record stays whole up to the outage, and what is lost is counted.
      m_nDropped.fetch_add(1, std::memory_order_relaxed);
      m_nDroppedUnlogged.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    try {
      fill(m_aRing[(m_nHead + m_nCount) % m_aRing.size()]);
    } catch (...) {  // a channel name longer than the room and no memory left for it
      m_nDropped.fetch_add(1, std::memory_order_relaxed);
      m_nDroppedUnlogged.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    ++m_nCount;
    bWake = m_nCount % m_settings.nBatchRows == 0 || (m_nCount == m_aRing.size() / 2 + 1 && wantsRoomLocked());
  }
  if (bWake) m_wake.notify_one();
  return true;
}

bool cAsRunWriter::Push(std::string_view sChannel, const cModuleOnAir& module, const cAsRunProgress& progress,
                        const cAsRunFence& fence) noexcept {
  return push([&](cAsRunRow& slot) { fillAsRunRow(slot, sChannel, module, progress, fence); });
}

bool cAsRunWriter::Push(const cAsRunRow& row) noexcept {
  // A copy into a slot reuses its channel text's room, so no allocation once the ring is warm.
  return push([&](cAsRunRow& slot) { slot = row; });
}

bool cAsRunWriter::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  ++m_nFlushRequests;
  m_wake.notify_one();
  return m_progress.wait_until(lock, deadline, [&] { return m_nCount == 0; });
}

cAsRunWriterCounts cAsRunWriter::get_Counts() const {
  cAsRunWriterCounts counts;
  {
    const std::lock_guard lock(m_mutex);
    counts.nPending = m_nCount;
    counts.nRoom = m_aRing.size();
  }
  counts.nWritten = m_nWritten.load();
  counts.nDropped = m_nDropped.load();
  counts.nDatabaseErrors = m_nDatabaseErrors.load();
  counts.bDatabaseUp = m_bDatabaseUp.load();
  counts.nFenced = m_pDatabase->get_FencedRows();
  return counts;
}

void cAsRunWriter::run(std::stop_token stopToken) {
  uint64_t nFlushesSeen = 0;
  bool bFailing = false;
  while (!stopToken.stop_requested()) {
    {
      std::unique_lock lock(m_mutex);
      const auto wait = bFailing ? m_settings.retryInterval : m_settings.batchInterval;
      m_wake.wait_for(lock, stopToken, wait, [&] {
        return m_nFlushRequests != nFlushesSeen || (!bFailing && m_nCount >= m_settings.nBatchRows) ||
               wantsRoomLocked();
      });
      nFlushesSeen = m_nFlushRequests;
    }
    if (stopToken.stop_requested()) break;
    makeRoomAhead();
    logDropped();
    bFailing = !writePending();
    probeWhenIdle();
  }
  // Stopping: one more try, so a clean stop loses nothing the database takes.
  writePending();
  logDropped();
}

bool cAsRunWriter::wantsRoomLocked() const noexcept {
  return m_nCount > m_aRing.size() / 2 && m_aRing.size() < m_settings.nMemoryBound;
}

std::vector<cAsRunRow> cAsRunWriter::takeRingLocked(std::vector<cAsRunRow> aBigger) noexcept {
  for (size_t i = 0; i < m_nCount; ++i) aBigger[i] = std::move(m_aRing[(m_nHead + i) % m_aRing.size()]);
  m_nHead = 0;
  m_aRing.swap(aBigger);
  return aBigger;
}

void cAsRunWriter::makeRoomAhead() {
  size_t nRoom = 0;
  {
    const std::lock_guard lock(m_mutex);
    if (!wantsRoomLocked()) return;
    nRoom = std::min(m_settings.nMemoryBound, 2 * m_aRing.size());
  }
  std::vector<cAsRunRow> aBigger;
  try {
    aBigger = reservedRows(nRoom);
  } catch (const std::bad_alloc&) {
    return;  // the rows beyond the room are dropped and counted, as beyond the bound
  }
  std::vector<cAsRunRow> aOld;
  {
    const std::lock_guard lock(m_mutex);
    if (aBigger.size() <= m_aRing.size()) return;  // a send thread made room meanwhile
    aOld = takeRingLocked(std::move(aBigger));
  }
  // aOld is freed here, off the lock.
}

bool cAsRunWriter::writePending() {
  for (;;) {
    size_t nRows = 0;
    {
      const std::lock_guard lock(m_mutex);
      nRows = std::min(m_nCount, m_aBatch.size());
      for (size_t i = 0; i < nRows; ++i) {
        m_aBatch[i] = m_aRing[(m_nHead + i) % m_aRing.size()];
      }
    }
    if (nRows == 0) return true;
    makeRoomAhead();
    try {
      m_pDatabase->Append(std::span<const cAsRunRow>(m_aBatch.data(), nRows));
    } catch (const std::exception& error) {
      noteFailure(error.what());
      return false;
    }
    // Logged before the rows count as written, so a Flush that returns has seen the recovery told.
    noteSuccess();
    {
      const std::lock_guard lock(m_mutex);
      m_nHead = (m_nHead + nRows) % m_aRing.size();
      m_nCount -= nRows;
      // A stream's end kept with the progress is no row of the record.
      m_nWritten.fetch_add(static_cast<uint64_t>(std::count_if(
          m_aBatch.begin(), m_aBatch.begin() + static_cast<std::ptrdiff_t>(nRows), [](const cAsRunRow& row) { return !row.bProgressOnly; })));
    }
    m_progress.notify_all();
  }
}

void cAsRunWriter::probeWhenIdle() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastContact < m_settings.probeInterval) return;
  m_lastContact = now;
  try {
    (void)m_pDatabase->SchemaVersion();
    m_bDatabaseUp.store(true);
  } catch (const std::exception&) {
    // Told by the rows' next write, which counts and logs its failure.
    m_bDatabaseUp.store(false);
  }
}

void cAsRunWriter::noteFailure(const std::string& sMessage) {
  m_bDatabaseUp.store(false);
  m_lastContact = std::chrono::steady_clock::now();
  m_nDatabaseErrors.fetch_add(1);
  ++m_nFailedAttempts;
  if (!m_loggedFailures.insert(sMessage).second) return;
  if (m_log)
    m_log(IStreamerLogger::eStreamerLogLevel_FAILURE,
          fmt::format("as-run record not written, keeping up to {} rows in memory and trying again: {}",
                      m_settings.nMemoryBound, sMessage));
}

void cAsRunWriter::noteSuccess() {
  m_bDatabaseUp.store(true);
  m_lastContact = std::chrono::steady_clock::now();
  if (m_nFailedAttempts == 0) {
    m_nDroppedInOutage = 0;  // rows that outran a working database: each round tells its own
    return;
  }
  if (m_log)
    m_log(IStreamerLogger::eStreamerLogLevel_INFO,
          fmt::format("as-run record written again after {} failed attempts; {} rows were dropped meanwhile",
                      m_nFailedAttempts, m_nDroppedInOutage));
  m_nFailedAttempts = 0;
  m_nDroppedInOutage = 0;
  m_loggedFailures.clear();
}

void cAsRunWriter::logDropped() {
  const uint64_t nDropped = m_nDroppedUnlogged.exchange(0);
  if (nDropped == 0) return;
  const bool bFirstOfOutage = m_nDroppedInOutage == 0;
  m_nDroppedInOutage += nDropped;
  // Told once an outage, however the drops fall between the writer's rounds: the rest is counted
  // and told in all when the record is written again.
  if (bFirstOfOutage && m_log)
    m_log(IStreamerLogger::eStreamerLogLevel_FAILURE,
          fmt::format("as-run record lost {} rows: {} rows are in memory, the most it keeps ({} dropped in all)",
                      nDropped, m_settings.nMemoryBound, m_nDropped.load()));
}

}  // namespace Brenlow::Streamer::Tool
