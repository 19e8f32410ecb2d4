#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/core/cStreamer.h"
#include "Streamer/platform/cManualClock.h"
#include "tests/support/cHookLogger.h"
#include "tests/support/cPacketCapture.h"
#include "tests/support/testFiles.h"
#include "tests/support/waitUntil.h"

namespace Brenlow::Streamer::Testing {

// The files of one test production.
struct cProductionSpec {
  int32_t nModules = 4;
  int32_t nStaticSize = 8;
  int32_t nTransportSize = 12;
  int32_t nDataType = 0;
  std::optional<int32_t> nDynamicSize;
  size_t nTrailingBytes = 0;

  cProductionSpec& Modules(int32_t n) { nModules = n; return *this; }
  cProductionSpec& Sizes(int32_t nStatic, int32_t nTransport) {
    nStaticSize = nStatic;
    nTransportSize = nTransport;
    return *this;
  }
  cProductionSpec& DataType(int32_t n) { nDataType = n; return *this; }
  cProductionSpec& DynamicSize(int32_t n) { nDynamicSize = n; return *this; }
  cProductionSpec& Trailing(size_t n) { nTrailingBytes = n; return *this; }
};

// Byte i of module k of playtime p: no two modules of the productions of a test are alike.
inline uint8_t moduleByte(int32_t nPlaytimeId, int32_t nModule, size_t i) {
  return static_cast<uint8_t>(nPlaytimeId * 101 + nModule * 37 + static_cast<int32_t>(i) * 3 + 1);
}

inline std::vector<uint8_t> moduleBytes(int32_t nPlaytimeId, int32_t nModule, int32_t nSize) {
  std::vector<uint8_t> aModule(static_cast<size_t>(nSize));
  for (size_t i = 0; i < aModule.size(); ++i) aModule[i] = moduleByte(nPlaytimeId, nModule, i);
  return aModule;
}

// Writes <id>.config<suffix> and <id>.modules<suffix> into the folder; returns the modules.
inline std::vector<std::vector<uint8_t>> writeProduction(const std::filesystem::path& folder,
                                                         int32_t nPlaytimeId, const std::string& sSuffix,
                                                         const cProductionSpec& spec) {
  std::filesystem::create_directories(folder);
  std::string sConfig = "transportModuleSize: " + std::to_string(spec.nTransportSize) +
                        "\ncurrentDataTypeModuleSize: " + std::to_string(spec.nStaticSize) +
                        "\ndataType: " + std::to_string(spec.nDataType) + "\n";
  if (spec.nDynamicSize) sConfig += "dynamicDataSize: " + std::to_string(*spec.nDynamicSize) + "\n";
  writeText(folder / (std::to_string(nPlaytimeId) + ".config" + sSuffix), sConfig);

  std::vector<std::vector<uint8_t>> aModules;
  std::vector<uint8_t> aData;
  for (int32_t k = 0; k < spec.nModules; ++k) {
    aModules.push_back(moduleBytes(nPlaytimeId, k, spec.nStaticSize));
    aData.insert(aData.end(), aModules.back().begin(), aModules.back().end());
  }
  for (size_t i = 0; i < spec.nTrailingBytes; ++i) aData.push_back(0xEE);
  writeBytes(folder / (std::to_string(nPlaytimeId) + ".modules" + sSuffix), aData);
  return aModules;
}

// Waits until a thread sleeps on the clock or the play's send thread has ended.
inline bool waitForSleepOrEnd(cManualClock& clock, cStreamer& streamer,
                              std::chrono::milliseconds realTimeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  while (!clock.WaitForSleepers(1, std::chrono::milliseconds(5))) {
    if (!streamer.get_IsPlaying()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// Moves the clock on by nTotalMs in steps, letting the send thread run to its next sleep after
// each step. Stops early when the thread ends.
inline bool advanceBy(cManualClock& clock, cStreamer& streamer, int64_t nTotalMs, int64_t nStepMs = 500) {
  for (int64_t nDone = 0; nDone < nTotalMs; nDone += nStepMs) {
    if (!waitForSleepOrEnd(clock, streamer)) return false;
    if (!streamer.get_IsPlaying()) return true;
    clock.Advance(std::chrono::milliseconds(nStepMs));
  }
  return waitForSleepOrEnd(clock, streamer);
}

// Lets the play run on the clock until its send thread ends.
inline bool runToEnd(cManualClock& clock, cStreamer& streamer, int64_t nStepMs = 500,
                     std::chrono::milliseconds realTimeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!waitForSleepOrEnd(clock, streamer)) return false;
    if (!streamer.get_IsPlaying()) return true;
    clock.Advance(std::chrono::milliseconds(nStepMs));
  }
  return false;
}

inline int64_t msSince(tUtcTime dtBase, tUtcTime dtAt) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(dtAt - dtBase).count();
}

// A temporary folder, a manual clock, a logger and a packet capture for plays on a test back end.
class cPlayHarness : public ::testing::Test {
protected:
  std::filesystem::path folder(int32_t nPlaytimeId) const {
    return m_dir.Path() / ("p" + std::to_string(nPlaytimeId));
  }

  // Clock, logger and output of the fixture.
  void connect(cStreamer& streamer) {
    streamer.set_Clock(m_pClock);
    streamer.set_Logger(m_pLogger);
    streamer.m_delegateSendPacketToOutput = m_capture.Callback();
  }

  // Writes, registers and cues a production; the log starts empty afterwards.
  std::vector<std::vector<uint8_t>> prepare(cStreamer& streamer, int32_t nPlaytimeId, const std::string& sSuffix,
                                            const cProductionSpec& spec = {}) {
    auto aModules = writeProduction(folder(nPlaytimeId), nPlaytimeId, sSuffix, spec);
    streamer.SetContentDirectory(nPlaytimeId, folder(nPlaytimeId).string());
    streamer.CueContent(nPlaytimeId);
    m_pLogger->Clear();
    return aModules;
  }

  // Packets as (milliseconds since the base, bytes).
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> sent() const {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> aSent;
    for (const auto& packet : m_capture.Packets()) aSent.emplace_back(msSince(m_dtBase, packet.dtAt), packet.aBytes);
    return aSent;
  }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  std::shared_ptr<cHookLogger> m_pLogger = std::make_shared<cHookLogger>();
  cPacketCapture m_capture{m_pClock};
  const tUtcTime m_dtBase = m_pClock->Now();
};

}  // namespace Brenlow::Streamer::Testing
