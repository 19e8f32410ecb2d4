/*
 * Keeps events in a ring addressed by id, so a subscription needs no queue, only the id it reads
 * next. Publish fills a slot and wakes the waiting subscriptions, which copy their batches out
 * under the same mutex. Subscriptions refer to the hub and must be gone before it.
 */
#include "tools/streamer/serve/cEventsHub.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool::Serve {

uint64_t cEventsHub::idBase() {
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since1970).count());
}

cEventsHub::cEventsHub(size_t nRingEvents, uint64_t nLastId)
    : m_nBaseId(nLastId), m_aRing(std::max<size_t>(nRingEvents, 1)), m_nLastId(nLastId) {}

void cEventsHub::Publish(tWireEvent event) {
  {
    std::scoped_lock lock(m_mutex);
    m_aRing[(m_nLastId + 1) % m_aRing.size()] = std::move(event);
    ++m_nLastId;
  }
  m_cv.notify_all();
}

uint64_t cEventsHub::get_LastId() const {
  std::scoped_lock lock(m_mutex);
  return m_nLastId;
}

std::unique_ptr<cEventsHub::cSubscription> cEventsHub::Subscribe(std::optional<uint64_t> nLastEventId) {
  std::scoped_lock lock(m_mutex);
  if (m_nClients >= smk_nMaxClients) return nullptr;
  ++m_nClients;
  // With base 1000 and last id 1010, ids 1000 to 1010 resume at the event after them; 999 or 1011
  // starts afresh at 1011.
  const bool bResumed = nLastEventId && *nLastEventId >= m_nBaseId && *nLastEventId <= m_nLastId;
  return std::make_unique<cSubscription>(*this, bResumed ? *nLastEventId + 1 : m_nLastId + 1, bResumed);
}

cEventsHub::cSubscription::~cSubscription() {
  std::scoped_lock lock(m_hub.m_mutex);
  --m_hub.m_nClients;
}

void cEventsHub::cSubscription::Next(std::chrono::milliseconds timeout, cBatch& batch) {
  batch.aEvents.clear();
  batch.nLost = 0;
  std::unique_lock lock(m_hub.m_mutex);
  m_hub.m_cv.wait_for(lock, timeout, [this] { return m_hub.m_nLastId >= m_nNext || m_hub.m_bClosed; });
  batch.bClosed = m_hub.m_bClosed;
  const uint64_t nRing = m_hub.m_aRing.size();
  // With base 1000, last id 1010 and a ring of 4, the oldest kept is 1007; a client due to read
  // 1003 has lost four, up to 1006. The inner min keeps the subtraction from wrapping when the
  // last id is below the ring size.
  const uint64_t nOldest = std::max(m_hub.m_nBaseId + 1, m_hub.m_nLastId + 1 - std::min(m_hub.m_nLastId, nRing));
  if (m_nNext < nOldest) {
    batch.nLost = nOldest - m_nNext;
    batch.nLastLostId = nOldest - 1;
    m_nNext = nOldest;
  }
  const uint64_t nEnd = std::min(m_hub.m_nLastId + 1, m_nNext + smk_nBatchEvents);
  for (; m_nNext < nEnd; ++m_nNext) batch.aEvents.push_back({m_nNext, m_hub.m_aRing[m_nNext % nRing]});
}

void cEventsHub::Close() {
  {
    std::scoped_lock lock(m_mutex);
    m_bClosed = true;
  }
  m_cv.notify_all();
}

}  // namespace Brenlow::Streamer::Tool::Serve
