#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/core/IStreamerObserver.h"

namespace Brenlow::Streamer::Testing {

// Keeps every playout event in the order it came, with the thread it came on.
class cRecordingObserver : public IStreamerObserver {
public:
  enum class eType { eModule, eState, eWaiting, eHeld, eEnded };
  struct cEvent {
    eType type = eType::eModule;
    cModuleOnAir module{};
    int32_t nPlaytimeId = 0;
    int32_t nValue = 0;      // the state, or the play end
    int64_t nNextModule = 0; // of OnWaitingForResume
    std::string sFailure;
    std::thread::id thread;
  };

  void OnModuleOnAir(const cModuleOnAir& module) override {
    cEvent event;
    event.type = eType::eModule;
    event.module = module;
    event.nPlaytimeId = module.nPlaytimeId;
    add(std::move(event));
  }
  void OnStateChanged(int32_t nPlaytimeId, int32_t nState) override {
    cEvent event;
    event.type = eType::eState;
    event.nPlaytimeId = nPlaytimeId;
    event.nValue = nState;
    add(std::move(event));
  }
  void OnWaitingForResume(int32_t nPlaytimeId, int64_t nNextDataModule) override {
    cEvent event;
    event.type = eType::eWaiting;
    event.nPlaytimeId = nPlaytimeId;
    event.nNextModule = nNextDataModule;
    add(std::move(event));
  }
  void OnHeldForLivePause(int32_t nPlaytimeId) override {
    cEvent event;
    event.type = eType::eHeld;
    event.nPlaytimeId = nPlaytimeId;
    add(std::move(event));
  }
  void OnPlayEnded(int32_t nPlaytimeId, ePlayEnd eEnd, const std::string& sFailure) override {
    cEvent event;
    event.type = eType::eEnded;
    event.nPlaytimeId = nPlaytimeId;
    event.nValue = eEnd;
    event.sFailure = sFailure;
    add(std::move(event));
  }

  // Sets what runs on the event's thread once an event is stored; it may throw or call the
  // streamer. May be replaced while events come.
  void OnEvent(std::function<void(const cEvent&)> onEvent) {
    std::scoped_lock lock(m_mutex);
    m_onEvent = std::move(onEvent);
  }

  std::vector<cEvent> Events() const {
    std::scoped_lock lock(m_mutex);
    return m_aEvents;
  }
  std::vector<cEvent> Of(eType type) const {
    std::vector<cEvent> aOf;
    for (const auto& event : Events())
      if (event.type == type) aOf.push_back(event);
    return aOf;
  }
  std::vector<cModuleOnAir> Modules() const {
    std::vector<cModuleOnAir> aModules;
    for (const auto& event : Of(eType::eModule)) aModules.push_back(event.module);
    return aModules;
  }
  size_t Count(eType type) const { return Of(type).size(); }

  // Waits until at least n events of the type came; false when the real-time bound passes.
  bool WaitFor(eType type, size_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, realTimeout, [&] {
      size_t nSeen = 0;
      for (const auto& event : m_aEvents) nSeen += event.type == type ? 1 : 0;
      return nSeen >= n;
    });
  }

private:
  void add(cEvent event) {
    event.thread = std::this_thread::get_id();
    std::function<void(const cEvent&)> onEvent;
    {
      std::scoped_lock lock(m_mutex);
      m_aEvents.push_back(event);
      onEvent = m_onEvent;
    }
    m_cv.notify_all();
    if (onEvent) onEvent(event);
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<cEvent> m_aEvents;
  std::function<void(const cEvent&)> m_onEvent;
};

}  // namespace Brenlow::Streamer::Testing
