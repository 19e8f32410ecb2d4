#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

namespace Brenlow::Streamer {

// A hash map whose every single operation runs under the map's own mutex.
template <typename tKey, typename tValue>
class cSynchronizedMap {
public:
  std::optional<tValue> TryGet(const tKey& key) const {
    std::scoped_lock lock(m_mutex);
    auto it = m_map.find(key);
    if (it == m_map.end()) return std::nullopt;
    return it->second;
  }

  bool Contains(const tKey& key) const {
    std::scoped_lock lock(m_mutex);
    return m_map.contains(key);
  }

  // Stores the value unless the key is present; true when it was stored.
  bool TryAdd(const tKey& key, tValue value) {
    std::scoped_lock lock(m_mutex);
    return m_map.try_emplace(key, std::move(value)).second;
  }

  size_t Count() const {
    std::scoped_lock lock(m_mutex);
    return m_map.size();
  }

private:
  mutable std::mutex m_mutex;
  std::unordered_map<tKey, tValue> m_map;
};

}  // namespace Brenlow::Streamer
