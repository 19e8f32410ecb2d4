#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/core/cStreamer.h"
#include "Streamer/platform/cManualClock.h"
#include "Streamer/platform/debugAssert.h"
#include "tests/support/testFiles.h"

namespace Brenlow::Streamer::Testing {

inline constexpr std::chrono::seconds knRealTimeout{20};

// A back end with its protected parts opened to the tests.
template <typename tBackend>
class cBackendAccess : public tBackend {
public:
  using tBackend::tBackend;
  using tBackend::currentProduction;
  using tBackend::m_nTransportHeaderSize;
  using tBackend::m_nTransportPacketSize;
  using tBackend::platformSendModule;

  // The registry record of a playtime, or none.
  std::shared_ptr<cStreamer::cProductionInfo> Record(int32_t nPlaytimeId) const {
    return this->m_pProductionInfos.TryGet(nPlaytimeId).value_or(nullptr);
  }
};

// Counts the debug assertions reported while it lives.
class cAssertCounter {
public:
  cAssertCounter() {
    m_previous = setDebugAssertHandler([this](std::string_view sMessage) {
      std::scoped_lock lock(m_mutex);
      m_asMessages.emplace_back(sMessage);
    });
  }
  ~cAssertCounter() { setDebugAssertHandler(std::move(m_previous)); }
  cAssertCounter(const cAssertCounter&) = delete;
  cAssertCounter& operator=(const cAssertCounter&) = delete;

  std::vector<std::string> Messages() const {
    std::scoped_lock lock(m_mutex);
    return m_asMessages;
  }
  size_t Count() const { return Messages().size(); }

private:
  tDebugAssertHandler m_previous;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_asMessages;
};

// Runs one call on its own thread, so a test can drive a manual clock while it sleeps. A run
// left sleeping by a failed test is released by moving the clock far ahead.
class cBackgroundRun {
public:
  cBackgroundRun(std::shared_ptr<cManualClock> pClock, std::function<void()> run)
      : m_pClock(std::move(pClock)), m_future(m_promise.get_future().share()) {
    m_thread = std::jthread([this, run = std::move(run)] {
      try {
        run();
        m_promise.set_value();
      } catch (...) {
        m_promise.set_exception(std::current_exception());
      }
    });
  }
  ~cBackgroundRun() {
    while (m_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      m_pClock->Advance(std::chrono::hours(24));
      m_future.wait_for(std::chrono::milliseconds(10));
    }
  }
  cBackgroundRun(const cBackgroundRun&) = delete;
  cBackgroundRun& operator=(const cBackgroundRun&) = delete;

  // True once the call has returned, waiting up to the real-time bound.
  bool WaitDone(std::chrono::milliseconds realTimeout = knRealTimeout) {
    return m_future.wait_for(realTimeout) == std::future_status::ready;
  }
  bool IsDone() { return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Rethrows what the call raised.
  void Get() { m_future.get(); }

private:
  std::shared_ptr<cManualClock> m_pClock;
  std::promise<void> m_promise;
  std::shared_future<void> m_future;
  std::jthread m_thread;
};

// Writes the two files of a playtime into a folder.
inline void writeProduction(const cTempDir& dir, int32_t nPlaytimeId, const std::string& sSuffix,
                            const std::string& sConfig, std::span<const uint8_t> aData) {
  const std::string sId = std::to_string(nPlaytimeId);
  writeText(dir.Path() / (sId + ".config" + sSuffix), sConfig);
  writeBytes(dir.Path() / (sId + ".modules" + sSuffix), aData);
}

// The configuration of a static production with these sizes.
inline std::string staticConfig(int32_t nTransportModuleSize, int32_t nStaticSize) {
  return "transportModuleSize: " + std::to_string(nTransportModuleSize) +
         "\ncurrentDataTypeModuleSize: " + std::to_string(nStaticSize) + "\ndataType: 0\n";
}

// Bytes that differ from module to module and from offset to offset.
inline std::vector<uint8_t> patternBytes(size_t nSize, uint8_t nSeed) {
  std::vector<uint8_t> aBytes(nSize);
  for (size_t i = 0; i < nSize; ++i) aBytes[i] = static_cast<uint8_t>(nSeed * 31 + i * 7 + (i >> 8));
  return aBytes;
}

}  // namespace Brenlow::Streamer::Testing
