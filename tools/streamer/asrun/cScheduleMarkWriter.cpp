/*
 * Hands schedule marks from the calling threads to one worker, which writes them to the database
 * outside the lock. Mark puts the newest mark of an entry into m_pending and wakes run, run calls
 * writePending, and writePending takes out what was written or dropped and wakes Flush. After a
 * refused pass the worker waits for the retry interval, and the refused marks stay in m_pending
 * meanwhile.
 */
#include "tools/streamer/asrun/cScheduleMarkWriter.h"

#include <vector>

namespace Brenlow::Streamer::Tool {

// The thread is set up after the other members, so run finds them ready.
cScheduleMarkWriter::cScheduleMarkWriter(std::shared_ptr<IAsRunDatabase> pDatabase,
                                         std::chrono::milliseconds retryInterval, tLog log)
    : m_pDatabase(std::move(pDatabase)), m_retryInterval(retryInterval), m_log(std::move(log)),
      m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {}

cScheduleMarkWriter::~cScheduleMarkWriter() {
  m_thread.request_stop();
  m_wake.notify_all();
  // Assigning an empty jthread joins the worker, so the last writePending has m_bFailing to
  // itself.
  m_thread = std::jthread();
  writePending();
}

void cScheduleMarkWriter::Mark(cScheduleMark mark) {
  {
    std::scoped_lock lock(m_mutex);
    // The key is copied out before the mark is moved from.
    tKey key{mark.sChannel, mark.sId};
    m_pending[std::move(key)] = {std::move(mark), ++m_nNext};
  }
  m_wake.notify_all();
}

bool cScheduleMarkWriter::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  m_wake.notify_all();
  return m_written.wait_until(lock, deadline, [&] { return m_pending.empty(); });
}

size_t cScheduleMarkWriter::get_Pending() const {
  std::scoped_lock lock(m_mutex);
  return m_pending.size();
}

bool cScheduleMarkWriter::writePending() {
  std::vector<std::pair<cScheduleMark, uint64_t>> aWaiting;
  {
    // Works on a copy, so that Mark does not wait while the database is called.
    std::scoped_lock lock(m_mutex);
    for (const auto& [key, pending] : m_pending) aWaiting.push_back(pending);
  }
  bool bAllWritten = true;
  for (const auto& [mark, nNumber] : aWaiting) {
    std::string sFailure;
    bool bKnown = true;
    try {
      // The start on air first: an entry that ended keeps when it began as well.
      if (mark.dtStarted) bKnown = m_pDatabase->MarkScheduleEntry(mark.sChannel, mark.sId, "started", *mark.dtStarted);
      if (bKnown && mark.sState != "started")
        bKnown = m_pDatabase->MarkScheduleEntry(mark.sChannel, mark.sId, mark.sState, mark.dtEnded.value_or(tUtcTime{}));
    } catch (const std::exception& error) {
      sFailure = error.what();
    }
    if (!sFailure.empty()) {
      bAllWritten = false;
      if (!std::exchange(m_bFailing, true))
        m_log(IStreamerLogger::eStreamerLogLevel_FAILURE, mark.sChannel,
              "cannot keep the state of schedule entry " + mark.sId + ": " + sFailure +
                  "; trying again until the database takes it");
      continue;
    }
    if (!bKnown)
      m_log(IStreamerLogger::eStreamerLogLevel_WARNING, mark.sChannel,
            "schedule entry " + mark.sId + " is no longer in the database; its state (" + mark.sState + ") is not kept");
    {
      std::scoped_lock lock(m_mutex);
      // A mark given during the write has a newer number and stays: when 4 was written and 5 is
      // waiting now, nothing is erased.
      const auto found = m_pending.find({mark.sChannel, mark.sId});
      if (found != m_pending.end() && found->second.second == nNumber) m_pending.erase(found);
    }
  }
  // The flag is cleared only after a pass without a refusal, so the recovery is logged once per
  // outage.
  if (bAllWritten && std::exchange(m_bFailing, false) && !aWaiting.empty())
    m_log(IStreamerLogger::eStreamerLogLevel_INFO, aWaiting.front().first.sChannel, "schedule entry states are kept again");
  m_written.notify_all();
  return bAllWritten;
}

void cScheduleMarkWriter::run(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    if (!m_wake.wait(lock, stopToken, [this] { return !m_pending.empty(); })) return;
    lock.unlock();
    const bool bAllWritten = writePending();
    lock.lock();
    // A refusing database is tried again after a while, not in a tight loop.
    if (!bAllWritten) m_wake.wait_for(lock, stopToken, m_retryInterval, [] { return false; });
  }
}

}  // namespace Brenlow::Streamer::Tool
