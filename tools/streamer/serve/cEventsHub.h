#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

// The service's events in a bounded ring, kept whether or not a client listens, each with an id
// of one sequence over the process. A publisher takes one lock and copies the event's struct in;
// text is made only by the clients that read. A client that falls behind the ring loses its
// oldest events, counted, and never holds up a publisher. Any thread.
class cEventsHub {
public:
  static constexpr size_t smk_nDefaultRingEvents = 4096;
  static constexpr size_t smk_nMaxClients = 16;
  static constexpr size_t smk_nBatchEvents = 256;

  // The ring keeps the latest nRingEvents events. The first event's id is nLastId + 1; the
  // default, the microseconds since 1970 at start, puts every id of an earlier run of the
  // service below every id of this one.
  explicit cEventsHub(size_t nRingEvents = smk_nDefaultRingEvents, uint64_t nLastId = idBase());

  void Publish(tWireEvent event);

  struct cEvent {
    uint64_t nId = 0;
    tWireEvent event;
  };
  struct cBatch {
    std::vector<cEvent> aEvents;  // in id order
    uint64_t nLost = 0;           // events that left the ring before this client read them
    uint64_t nLastLostId = 0;     // the newest of them, when there are any
    bool bClosed = false;
  };

  // One client's place in the ring; leaves the hub when destroyed.
  class cSubscription {
  public:
    cSubscription(cEventsHub& hub, uint64_t nNext, bool bResumed) : m_hub(hub), m_nNext(nNext), m_bResumed(bResumed) {}
    ~cSubscription();
    cSubscription(const cSubscription&) = delete;
    cSubscription& operator=(const cSubscription&) = delete;

    // The events after those read last, up to smk_nBatchEvents, waiting up to timeout for one;
    // batch's room is reused.
    void Next(std::chrono::milliseconds timeout, cBatch& batch);
    // Whether it goes on from a Last-Event-ID of this run rather than from the next event.
    bool get_Resumed() const noexcept { return m_bResumed; }
    // The id before the first event it reads.
    uint64_t get_StartId() const noexcept { return m_nStartId; }

  private:
    cEventsHub& m_hub;
    uint64_t m_nNext;  // read by this client's thread only
    const uint64_t m_nStartId = m_nNext - 1;
    const bool m_bResumed;
  };

  // Nothing when smk_nMaxClients already listen. With the id of an event of this run the client
  // reads from the event after it; with none, or one of another run, from the next event on.
  std::unique_ptr<cSubscription> Subscribe(std::optional<uint64_t> nLastEventId);

  uint64_t get_LastId() const;
  // Ends every subscription's wait; later ones start closed.
  void Close();

  static uint64_t idBase();

private:
  const uint64_t m_nBaseId;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<tWireEvent> m_aRing;  // guarded by m_mutex; event n in slot n % its size
  uint64_t m_nLastId;               // guarded by m_mutex
  size_t m_nClients = 0;            // guarded by m_mutex
  bool m_bClosed = false;           // guarded by m_mutex
};

}  // namespace Brenlow::Streamer::Tool::Serve
