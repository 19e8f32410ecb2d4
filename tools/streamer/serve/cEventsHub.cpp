#include "tools/streamer/serve/cEventsHub.h"

#include <algorithm>
#include <utility>

namespace Brenlow::Streamer::Tool::Serve {

cEventsHub::cSubscription::cBatch cEventsHub::cSubscription::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [this] { return !m_asQueue.empty() || m_bClosed; });
  cBatch batch;
  batch.asEvents.assign(std::make_move_iterator(m_asQueue.begin()), std::make_move_iterator(m_asQueue.end()));
  m_asQueue.clear();
  batch.nLost = std::exchange(m_nLost, 0);
  batch.bClosed = m_bClosed;
  return batch;
}

std::shared_ptr<cEventsHub::cSubscription> cEventsHub::Subscribe() {
  auto pSubscription = std::make_shared<cSubscription>();
  std::scoped_lock lock(m_mutex);
  if (m_apSubscriptions.size() >= smk_nMaxClients) return nullptr;
  pSubscription->m_bClosed = m_bClosed;
  m_apSubscriptions.push_back(pSubscription);
  m_nSubscribers.store(m_apSubscriptions.size(), std::memory_order_release);
  return pSubscription;
}

void cEventsHub::Unsubscribe(const std::shared_ptr<cSubscription>& pSubscription) {
  std::scoped_lock lock(m_mutex);
  std::erase(m_apSubscriptions, pSubscription);
  m_nSubscribers.store(m_apSubscriptions.size(), std::memory_order_release);
}

void cEventsHub::Publish(const std::string& sEvent) {
  std::scoped_lock lock(m_mutex);
  for (const auto& pSubscription : m_apSubscriptions) {
    {
      std::scoped_lock queueLock(pSubscription->m_mutex);
      if (pSubscription->m_asQueue.size() >= smk_nQueuePerClient) {
        pSubscription->m_asQueue.pop_front();
        ++pSubscription->m_nLost;
      }
      pSubscription->m_asQueue.push_back(sEvent);
    }
    pSubscription->m_cv.notify_one();
  }
}

void cEventsHub::Close() {
  std::scoped_lock lock(m_mutex);
  m_bClosed = true;
  for (const auto& pSubscription : m_apSubscriptions) {
    {
      std::scoped_lock queueLock(pSubscription->m_mutex);
      pSubscription->m_bClosed = true;
    }
    pSubscription->m_cv.notify_all();
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve
