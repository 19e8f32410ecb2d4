/*
 * Holds the newest play of each channel in a map and writes it to the database from a background
 * thread. Save replaces the channel's play and raises its queued number; a channel waits while its
 * written number is lower. The thread writes waiting channels with the mutex released, records the
 * number it wrote and wakes WaitWritten. After a refusal it pauses for the retry interval, and
 * when the database reports a new opening it queues the known plays again.
 */
#include "tools/streamer/asrun/cKeptPlayWriter.h"

#include <vector>

namespace Brenlow::Streamer::Tool {

namespace {

// How often the writer looks whether the database was opened afresh.
constexpr auto kOpeningsInterval = std::chrono::seconds(1);

}  // namespace

cKeptPlayWriter::cKeptPlayWriter(std::shared_ptr<IAsRunDatabase> pDatabase, std::chrono::milliseconds retryInterval,
                                 tLog log)
    : m_pDatabase(std::move(pDatabase)), m_retryInterval(retryInterval), m_log(std::move(log)),
      m_thread([this](std::stop_token stopToken) { run(std::move(stopToken)); }) {}

cKeptPlayWriter::~cKeptPlayWriter() {
  m_thread.request_stop();
  m_wake.notify_all();
  // Assigning an empty thread joins the old one, so the last writePending below runs alone and
  // cannot write a channel at the same time as the loop.
  m_thread = std::jthread();
  writePending();
}

uint64_t cKeptPlayWriter::Save(const cChannelPlay& play) {
  uint64_t nSave = 0;
  {
    std::scoped_lock lock(m_mutex);
    cChannelSaves& saves = m_channels[play.sChannel];
    saves.play = play;
    nSave = ++saves.nQueued;
  }
  m_wake.notify_all();
  return nSave;
}

bool cKeptPlayWriter::WaitWritten(const std::string& sChannel, uint64_t nSave,
                                  std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  return m_written.wait_until(lock, deadline, [&] {
    const auto it = m_channels.find(sChannel);
    // A later save counts as well, because a save replaced while it waited is never written
    // itself.
    return it != m_channels.end() && it->second.nWritten >= nSave;
  });
}

size_t cKeptPlayWriter::get_Pending() const {
  std::scoped_lock lock(m_mutex);
  size_t nPending = 0;
  for (const auto& [sChannel, saves] : m_channels) nPending += saves.nWritten < saves.nQueued ? 1 : 0;
  return nPending;
}

bool cKeptPlayWriter::writePending() {
  std::vector<std::pair<cChannelPlay, uint64_t>> aWaiting;
  {
    std::scoped_lock lock(m_mutex);
    // The play is copied together with its number. If save 4 arrives while 3 is being written, the
    // written number becomes 3, and 3 < 4 keeps the channel waiting.
    for (const auto& [sChannel, saves] : m_channels)
      if (saves.nWritten < saves.nQueued) aWaiting.emplace_back(saves.play, saves.nQueued);
  }
  bool bAllWritten = true;
  for (const auto& [play, nSave] : aWaiting) {
    std::string sFailure;
    try {
      m_pDatabase->SavePlay(play);
    } catch (const std::exception& error) {
      sFailure = error.what();
    }
    bool bRecovered = false;
    bool bNewFailure = false;
    {
      std::scoped_lock lock(m_mutex);
      cChannelSaves& saves = m_channels[play.sChannel];
      if (sFailure.empty()) {
        saves.nWritten = std::max(saves.nWritten, nSave);
        bRecovered = std::exchange(saves.bFailing, false);
      } else {
        bNewFailure = !std::exchange(saves.bFailing, true);
      }
    }
    if (!sFailure.empty()) {
      bAllWritten = false;
      if (bNewFailure)
        m_log(IStreamerLogger::eStreamerLogLevel_FAILURE, play.sChannel,
              "cannot keep the channel's play (" + std::string(playStateName(play.eState)) + "): " + sFailure +
                  "; trying again until the database takes it");
    } else if (bRecovered) {
      m_log(IStreamerLogger::eStreamerLogLevel_INFO, play.sChannel,
            "the channel's play (" + std::string(playStateName(play.eState)) + ") is kept again");
    }
  }
  m_written.notify_all();
  return bAllWritten;
}

void cKeptPlayWriter::run(std::stop_token stopToken) {
  std::unique_lock lock(m_mutex);
  while (!stopToken.stop_requested()) {
    const auto waiting = [this] {
      for (const auto& [sChannel, saves] : m_channels)
        if (saves.nWritten < saves.nQueued) return true;
      return false;
    };
    // A database opened afresh has lost what was kept in it: every channel's play goes in again.
    m_wake.wait_for(lock, stopToken, kOpeningsInterval, waiting);
    if (stopToken.stop_requested()) return;
    if (const uint64_t nOpenings = m_pDatabase->get_Openings(); nOpenings != m_nOpenings) {
      // The first count seen is only remembered. On a later change a channel at queued 5, written
      // 5 goes to queued 6 and is written again; one at 6 and 5 already waits and stays.
      if (m_nOpenings != 0)
        for (auto& [sChannel, saves] : m_channels) saves.nQueued = std::max(saves.nQueued, saves.nWritten + 1);
      m_nOpenings = nOpenings;
    }
    if (!waiting()) continue;
    // writePending locks the mutex itself, and Save must not wait while the database is busy.
    lock.unlock();
    const bool bAllWritten = writePending();
    lock.lock();
    // A refusing database is tried again after a while, not in a tight loop.
    if (!bAllWritten) m_wake.wait_for(lock, stopToken, m_retryInterval, [] { return false; });
  }
}

}  // namespace Brenlow::Streamer::Tool
