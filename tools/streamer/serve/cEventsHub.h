#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Tool::Serve {

// Fans the service's events (one JSON text each) out to the clients of GET /api/events. Each
// client has a bounded queue: a client that does not keep up loses its oldest events, counted,
// and never holds up the send thread that publishes. Any thread.
class cEventsHub {
public:
  static constexpr size_t smk_nQueuePerClient = 512;
  static constexpr size_t smk_nMaxClients = 16;

  class cSubscription {
  public:
    // The events queued since the last call, waiting up to timeout for one; nothing once the
    // hub is closed. nLost tells how many were dropped for this client since the last call.
    struct cBatch {
      std::vector<std::string> asEvents;
      uint64_t nLost = 0;
      bool bClosed = false;
    };
    cBatch Next(std::chrono::milliseconds timeout);

  private:
    friend class cEventsHub;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_asQueue;  // guarded by m_mutex
    uint64_t m_nLost = 0;               // guarded by m_mutex
    bool m_bClosed = false;             // guarded by m_mutex
  };

  // Nothing when smk_nMaxClients are already listening.
  std::shared_ptr<cSubscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<cSubscription>& pSubscription);

  void Publish(const std::string& sEvent);
  // Whether anybody listens: an event nobody would read is not worth making.
  bool HasSubscribers() const noexcept { return m_nSubscribers.load(std::memory_order_acquire) > 0; }

  // Ends every subscription; later ones start closed.
  void Close();

private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<cSubscription>> m_apSubscriptions;  // guarded by m_mutex
  bool m_bClosed = false;                                         // guarded by m_mutex
  std::atomic<size_t> m_nSubscribers{0};                          // written under m_mutex
};

}  // namespace Brenlow::Streamer::Tool::Serve
