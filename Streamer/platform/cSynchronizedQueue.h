#pragma once

#include <deque>
#include <mutex>
#include <optional>

namespace Brenlow::Streamer {

// A first-in first-out queue whose every single operation runs under the queue's own mutex.
template <typename tItem>
class cSynchronizedQueue {
public:
  void Enqueue(tItem item) {
    std::scoped_lock lock(m_mutex);
    m_items.push_back(std::move(item));
  }

  std::optional<tItem> TryDequeue() {
    std::scoped_lock lock(m_mutex);
    if (m_items.empty()) return std::nullopt;
    tItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }

  size_t Count() const {
    std::scoped_lock lock(m_mutex);
    return m_items.size();
  }

private:
  mutable std::mutex m_mutex;
  std::deque<tItem> m_items;
};

}  // namespace Brenlow::Streamer
