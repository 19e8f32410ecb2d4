/*
 * Keeps the channels in a map ordered by name, read under a shared lock and changed under an
 * exclusive one. What goes out is a shared pointer, so callers work on a channel without holding
 * the lock.
 */
#include "tools/streamer/serve/cChannelTable.h"

#include <mutex>
#include <utility>

namespace Brenlow::Streamer::Tool::Serve {

cChannelTable::tChannel cChannelTable::Find(std::string_view sName) const {
  std::shared_lock lock(m_mutex);
  const auto p = m_channels.find(sName);
  return p == m_channels.end() ? nullptr : p->second;
}

std::vector<cChannelTable::tChannel> cChannelTable::All() const {
  std::shared_lock lock(m_mutex);
  std::vector<tChannel> apChannels;
  apChannels.reserve(m_channels.size());
  for (const auto& [sName, pChannel] : m_channels) apChannels.push_back(pChannel);
  return apChannels;
}

size_t cChannelTable::Size() const {
  std::shared_lock lock(m_mutex);
  return m_channels.size();
}

bool cChannelTable::Add(const std::string& sName, tChannel pChannel) {
  std::unique_lock lock(m_mutex);
  // A name already present keeps its channel, and the one passed in is let go.
  return m_channels.emplace(sName, std::move(pChannel)).second;
}

cChannelTable::tChannel cChannelTable::Remove(std::string_view sName) {
  tChannel pChannel;
  std::unique_lock lock(m_mutex);
  if (const auto p = m_channels.find(sName); p != m_channels.end()) {
    // Moved out first, so the erase cannot run a channel's destructor under the lock.
    pChannel = std::move(p->second);
    m_channels.erase(p);
  }
  return pChannel;
}

cChannelTable::tChannel cChannelTable::Replace(const std::string& sName, tChannel pChannel) {
  std::unique_lock lock(m_mutex);
  // A new name gets an empty slot here, so the caller is handed back null.
  tChannel& slot = m_channels[sName];
  return std::exchange(slot, std::move(pChannel));
}

}  // namespace Brenlow::Streamer::Tool::Serve
