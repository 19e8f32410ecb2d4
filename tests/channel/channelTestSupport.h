#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Streamer/platform/cManualClock.h"
#include "tests/support/testFiles.h"
#include "tools/streamer/channel/IChannelListener.h"
#include "tools/streamer/channel/cChannelCore.h"
#include "tools/streamer/channel/cChannelError.h"
#include "tools/streamer/make/productionWriter.h"

namespace Brenlow::Streamer::Testing {

using Tool::cChannelCommand;
using Tool::cChannelCore;
using Tool::cChannelPlay;
using Tool::cChannelSettings;
using Tool::cCommandSource;
using Tool::ePlayState;

// Everything a channel tells, in order, for a test to wait on and look at.
class cRecordingListener final : public Tool::IChannelListener {
public:
  static constexpr std::chrono::seconds kBound{20};

  void OnModuleOnAir(const cModuleOnAir& module, const Tool::cStreamPosition& position) override {
    std::scoped_lock lock(m_mutex);
    m_aModules.push_back(module);
    m_aPositions.push_back(position);
    m_cv.notify_all();
  }
  void OnStatusChanged(int32_t, int32_t nState) override {
    std::scoped_lock lock(m_mutex);
    m_anStates.push_back(nState);
    m_cv.notify_all();
  }
  void OnPlayEnded(int32_t, ePlayEnd eEnd, const std::string&) override {
    std::scoped_lock lock(m_mutex);
    m_aEnds.push_back(eEnd);
    m_cv.notify_all();
  }
  void OnKeptPlay(const cChannelPlay& play) override {
    std::scoped_lock lock(m_mutex);
    m_aKept.push_back(play);
    m_cv.notify_all();
  }
  void OnCommand(const cChannelCommand& command, const cCommandSource&, const std::string& sRefusal) override {
    if (m_onCommand) m_onCommand(command);
    std::scoped_lock lock(m_mutex);
    m_asRefusals.push_back(sRefusal);
  }
  void OnLivePauseHeld(const std::string& sFailure) override {
    std::scoped_lock lock(m_mutex);
    m_asHeld.push_back(sFailure);
    m_cv.notify_all();
  }

  // Runs on the channel's lane with every call carried out, before its answer.
  void set_OnCommand(std::function<void(const cChannelCommand&)> onCommand) { m_onCommand = std::move(onCommand); }

  std::vector<cModuleOnAir> Modules() const {
    std::scoped_lock lock(m_mutex);
    return m_aModules;
  }
  std::vector<Tool::cStreamPosition> Positions() const {
    std::scoped_lock lock(m_mutex);
    return m_aPositions;
  }
  std::vector<cChannelPlay> Kept() const {
    std::scoped_lock lock(m_mutex);
    return m_aKept;
  }
  std::optional<cChannelPlay> LastKept() const {
    std::scoped_lock lock(m_mutex);
    if (m_aKept.empty()) return std::nullopt;
    return m_aKept.back();
  }
  size_t HeldCount() const {
    std::scoped_lock lock(m_mutex);
    return m_asHeld.size();
  }
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kBound, [&] {
      lock.unlock();
      const bool bMet = condition();
      lock.lock();
      return bMet;
    });
  }
  bool WaitForModules(size_t n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kBound, [&] { return m_aModules.size() >= n; });
  }
  bool WaitForEnd() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kBound, [&] { return !m_aEnds.empty(); });
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<cModuleOnAir> m_aModules;
  std::vector<Tool::cStreamPosition> m_aPositions;
  std::vector<int32_t> m_anStates;
  std::vector<ePlayEnd> m_aEnds;
  std::vector<cChannelPlay> m_aKept;
  std::vector<std::string> m_asRefusals;
  std::vector<std::string> m_asHeld;
  std::function<void(const cChannelCommand&)> m_onCommand;
};

// (data module, kind, trigger) of a module on air: what the tests compare.
struct cOnAir {
  int64_t nModule;
  eModuleKind eKind;
  eTriggerType eTrigger;
  bool operator==(const cOnAir&) const = default;
};
std::ostream& operator<<(std::ostream& out, const cOnAir& onAir);
std::vector<cOnAir> onAirOf(const std::vector<cModuleOnAir>& aModules);

// A channel core on a manual clock, playing productions that `make` writes into a scratch folder,
// with everything it tells recorded.
class cChannelFixture : public testing::Test {
protected:
  // A production of `make` (OpenTV unless said: one packet a module, nothing paced inside it).
  std::filesystem::path Make(const std::string& sName, int32_t nPlaytime, int32_t nSegments, int32_t nModulesPerSegment,
                             const std::string& sBackend = "opentv", uint64_t nUid = 1);
  cChannelSettings Settings(const std::string& sBackend = "opentv") const;
  void Start(cChannelSettings settings);
  void Start() { Start(Settings()); }
  void Call(const cChannelCommand& command) { m_pCore->Call(command, {cCommandSource::eKind::eApi, "test"}); }
  // The refusal the call meets: its reason and text.
  std::pair<Tool::cChannelError::eReason, std::string> Refusal(const cChannelCommand& command);

  // Moves the clock on in steps, each once a thread sleeps on it, until the condition holds.
  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = std::chrono::milliseconds(500));
  // The same until n modules are on air.
  bool RunUntilModules(size_t n, std::chrono::milliseconds step = std::chrono::milliseconds(500)) {
    return RunUntil([&] { return m_listener.Modules().size() >= n; }, step);
  }
  // Moves the clock on by total in steps, each once a thread sleeps on it (or nobody does for a while).
  void Run(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(500));
  std::vector<cOnAir> OnAir() const { return onAirOf(m_listener.Modules()); }

  void TearDown() override { m_pCore.reset(); }

  cTempDir m_dir;
  std::shared_ptr<cManualClock> m_pClock = std::make_shared<cManualClock>();
  cRecordingListener m_listener;
  std::unique_ptr<cChannelCore> m_pCore;  // last: it goes first
};

}  // namespace Brenlow::Streamer::Testing
