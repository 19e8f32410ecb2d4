#include "Streamer/core/cStreamer.h"

#include <algorithm>
#include <cstring>

#include "Streamer/core/cSendStopped.h"
#include "Streamer/platform/cSystemClock.h"
#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerAndModule.h"

namespace Brenlow::Streamer {

using eLevel = IStreamerLogger::eStreamerLogLevel;

cStreamer::cProductionInfo::cProductionInfo(int32_t nPlaytimeId, std::string sDirectory)
    : m_nPlaytimeId(nPlaytimeId), m_sDirectory(std::move(sDirectory)) {}

const char* cStreamer::streamStateText(eStreamerStreamState eState) noexcept {
  switch (eState) {
    case eStreamerStreamState_STOPPED: return "STOPPED";
    case eStreamerStreamState_PAUSED: return "PAUSED";
    case eStreamerStreamState_RUNNING: return "RUNNING";
    case eStreamerStreamState_WAITINGFORPAUSE: return "WAITINGFORPAUSE";
  }
  return "UNKNOWN";
}

cStreamer::cStreamer(const std::string& sTransportTypeSuffix)
    : m_sTransportTypeSuffix(sTransportTypeSuffix), m_pClock(std::make_shared<cSystemClock>()) {}

cStreamer::cStreamer() : cStreamer(".mpeg") {}

cStreamer::~cStreamer() { stopAllThreads(); }

// Settings.

void cStreamer::set_Logger(std::shared_ptr<IStreamerLogger> pLogger) {
  std::scoped_lock lock(m_mutexSettings);
  m_pLogger = std::move(pLogger);
}

void cStreamer::set_Observer(std::shared_ptr<IStreamerObserver> pObserver) {
  std::scoped_lock lock(m_mutexSettings);
  m_bHaveObserver.store(pObserver != nullptr, std::memory_order_release);
  m_pObserver = std::move(pObserver);
}

std::shared_ptr<IStreamerObserver> cStreamer::observerSnapshot() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pObserver;
}

void cStreamer::notifyModuleOnAir(int32_t nPlaytimeId, eModuleKind eKind, int64_t nDataModule,
                                  std::span<uint8_t> aSent, bool bLiveData, tUtcTime dtDue) const noexcept {
  if (!m_bHaveObserver.load(std::memory_order_acquire)) return;
  try {
    const tUtcTime dtSent = get_Clock()->Now();
    cTriggerAndModule trigger(aSent, m_nTransportPacketSize.load(), m_nTransportHeaderSize.load());
    const eTriggerType eTrigger = trigger.get_HasTrigger() ? trigger.get_TriggerType() : eTriggerType_NONE;
    const cModuleOnAir module{nPlaytimeId, eKind,    nDataModule,
                              eTrigger,    bLiveData, eKind == eModuleKind_LIVE_PAUSE || eKind == eModuleKind_LIVE_RESUME ? dtSent : dtDue,
                              dtSent};
    notifyObserver([&](IStreamerObserver& observer) { observer.OnModuleOnAir(module); });
  } catch (...) {
  }
}

std::shared_ptr<IStreamerObserver> cStreamer::get_Observer() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pObserver;
}

std::shared_ptr<IStreamerLogger> cStreamer::loggerSnapshot() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pLogger;
}

void cStreamer::logMessage(eLevel eLevel, const std::string& sMessage) const noexcept {
  try {
    if (auto pLogger = loggerSnapshot()) pLogger->LogStreamerMessage(eLevel, sMessage);
  } catch (...) {
  }
}

std::optional<std::string> cStreamer::get_Platform() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_sPlatform;
}

void cStreamer::set_Platform(std::optional<std::string> sPlatform) {
  std::scoped_lock lock(m_mutexSettings);
  m_sPlatform = std::move(sPlatform);
}

bool cStreamer::get_DeleteExpiredProdFlag() const { return m_bDeleteExpiredProdFlag.load(); }

void cStreamer::set_DeleteExpiredProdFlag(bool bFlag) { m_bDeleteExpiredProdFlag.store(bFlag); }

void cStreamer::set_Clock(std::shared_ptr<cClock> pClock) {
  if (!pClock) throw cArgumentError("The clock must not be empty!");
  std::scoped_lock lock(m_mutexSettings);
  m_pClock = std::move(pClock);
}

std::shared_ptr<cClock> cStreamer::get_Clock() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pClock;
}

std::shared_ptr<cStreamer::cProductionInfo> cStreamer::currentProduction() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pProductionInfo;
}

// Registry.

void cStreamer::SetContentDirectory(int32_t nPlaytimeId, const std::string& sDirectory) {
  std::string sStored = sDirectory;
  if (sStored.empty() || sStored.back() != '\\') sStored += '\\';
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} is in directory {1}", nPlaytimeId, sStored);
  if (!m_pProductionInfos.Contains(nPlaytimeId)) {
    log(eLevel::eStreamerLogLevel_INFO, "adding playtime ID {0} to productionInfo list ", nPlaytimeId);
    m_pProductionInfos.TryAdd(nPlaytimeId, std::make_shared<cProductionInfo>(nPlaytimeId, sStored));
  } else {
    log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} is already added to productionInfo list ",
        nPlaytimeId);
  }
}

std::string cStreamer::GetContentDirectory(int32_t nPlaytimeId) {
  auto pInfo = m_pProductionInfos.TryGet(nPlaytimeId);
  if (!pInfo) throw cArgumentError(formatMessage("Location of playtime {0} not set!", nPlaytimeId));
  return (*pInfo)->get_Directory();
}

void cStreamer::DeliverBulkContent(int32_t /*nPlaytimeId*/) {
  throw cInvalidOperationError("Method not yet implemented!");
}

bool cStreamer::IsContentDirectorySet(int32_t nPlaytimeId) {
  return m_pProductionInfos.Contains(nPlaytimeId);
}

bool cStreamer::IsCued(int32_t nPlaytimeId) {
  auto pInfo = m_pProductionInfos.TryGet(nPlaytimeId);
  return pInfo && (*pInfo)->get_Cued();
}

// The virtual contract with the back ends.

void cStreamer::platformSendPacket(std::span<const uint8_t> aPacketToSend) {
  throwIfSendStopped();
  if (!m_delegateSendPacketToOutput)
    throw cInvalidOperationError("No output callback is set!");
  m_delegateSendPacketToOutput(aPacketToSend);
}

void cStreamer::mergeModules(std::span<uint8_t> cCombinedModule, std::span<const uint8_t> aStaticData,
                             std::span<const uint8_t> aDynamicData) {
  if (cCombinedModule.size() < aStaticData.size() + aDynamicData.size())
    throw cArgumentError(formatMessage(
        "The combined module of {0} bytes cannot hold {1} static and {2} dynamic bytes!",
        cCombinedModule.size(), aStaticData.size(), aDynamicData.size()));
  // memmove: a caller may pass the combined buffer itself as one of the parts.
  if (!aStaticData.empty()) std::memmove(cCombinedModule.data(), aStaticData.data(), aStaticData.size());
  if (!aDynamicData.empty())
    std::memmove(cCombinedModule.data() + aStaticData.size(), aDynamicData.data(), aDynamicData.size());
}

void cStreamer::platformSleep(int32_t nMilliseconds) {
  auto pClock = get_Clock();
  if (auto stopToken = sendThreadStopToken()) {
    if (!pClock->SleepFor(std::chrono::milliseconds(nMilliseconds), *stopToken)) throw cSendStopped{};
  } else {
    pClock->SleepFor(std::chrono::milliseconds(nMilliseconds), std::stop_token{});
  }
}

void cStreamer::platformSleepUntil(tUtcTime dtDeadline) {
  auto pClock = get_Clock();
  if (auto stopToken = sendThreadStopToken()) {
    if (!pClock->SleepUntil(dtDeadline, *stopToken)) throw cSendStopped{};
  } else {
    pClock->SleepUntil(dtDeadline, std::stop_token{});
  }
}

// Threads.

std::optional<std::stop_token> cStreamer::sendThreadStopToken() const {
  const auto id = std::this_thread::get_id();
  std::scoped_lock lock(m_mutexThreads);
  for (const auto& entry : m_aSendThreadEntries)
    if (entry.id == id) return entry.stopToken;
  return std::nullopt;
}

void cStreamer::throwIfSendStopped() const {
  // Every stop request counts its thread first, so while the count is 0 no sender is stopped.
  if (m_nStoppedSendThreads.load() == 0) return;
  if (auto stopToken = sendThreadStopToken(); stopToken && stopToken->stop_requested())
    throw cSendStopped{};
}

void cStreamer::registerSendThread(std::stop_token stopToken) {
  std::scoped_lock lock(m_mutexThreads);
  const bool bStopped = stopToken.stop_requested();
  m_aSendThreadEntries.push_back({std::this_thread::get_id(), std::move(stopToken), bStopped});
  if (bStopped) ++m_nStoppedSendThreads;
}

void cStreamer::unregisterSendThread() {
  const auto id = std::this_thread::get_id();
  std::scoped_lock lock(m_mutexThreads);
  std::erase_if(m_aSendThreadEntries, [&](const cSendThreadEntry& e) {
    if (e.id != id) return false;
    if (e.bCountedAsStopped) --m_nStoppedSendThreads;
    return true;
  });
}

void cStreamer::countStoppedSendThread(std::thread::id id) {
  for (auto& entry : m_aSendThreadEntries) {
    if (entry.id == id && !entry.bCountedAsStopped) {
      entry.bCountedAsStopped = true;
      ++m_nStoppedSendThreads;
    }
  }
}

std::stop_token cStreamer::currentSendStopToken() const {
  std::scoped_lock lock(m_mutexThreads);
  return m_oThreadSendData.get_stop_token();
}

bool cStreamer::sendThreadAtWork() const {
  if (!currentProduction()) return false;
  std::scoped_lock lock(m_mutexThreads);
  return m_oThreadSendData.joinable() && m_futureSendThreadEnded.valid() &&
         m_futureSendThreadEnded.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void cStreamer::setForcedPause(bool bValue) {
  {
    std::scoped_lock lock(m_mutexForcedPause);
    m_bForcedPause.store(bValue);
  }
  m_cvForcedPause.notify_all();
}

void cStreamer::waitWhileForcedPause(std::stop_token stopToken) {
  std::unique_lock lock(m_mutexForcedPause);
  m_cvForcedPause.wait(lock, stopToken, [this] {
    if (!m_bForcedPause.load()) return true;
    // A new pause may be raised before this thread saw the last one end: it still holds here.
    m_atTopOfSendLoop.Set();
    return false;
  });
}

void cStreamer::setStreamStateFromSendThread(eStreamerStreamState eState, const std::stop_token& stopToken,
                                              int32_t nPlaytimeId) {
  // A stopped thread never writes the state that a later play may already own; StopContent
  // stores STOPPED before its stop request, so a thread that has not seen it yet keeps it too.
  eStreamerStreamState eCurrent = m_eStreamState.load();
  while (!stopToken.stop_requested() && eCurrent != eStreamerStreamState_STOPPED) {
    if (m_eStreamState.compare_exchange_weak(eCurrent, eState)) {
      if (eCurrent != eState)
        notifyObserver([&](IStreamerObserver& observer) { observer.OnStateChanged(nPlaytimeId, eState); });
      return;
    }
  }
}

void cStreamer::setStreamState(eStreamerStreamState eState, int32_t nPlaytimeId) {
  if (m_eStreamState.exchange(eState) != eState)
    notifyObserver([&](IStreamerObserver& observer) { observer.OnStateChanged(nPlaytimeId, eState); });
}

bool cStreamer::onCurrentSendThread() const {
  std::scoped_lock lock(m_mutexThreads);
  return m_oThreadSendData.joinable() && m_oThreadSendData.get_id() == std::this_thread::get_id();
}

void cStreamer::retireSendThread() {
  std::scoped_lock lock(m_mutexThreads);
  if (m_oThreadSendData.joinable()) {
    countStoppedSendThread(m_oThreadSendData.get_id());
    m_oThreadSendData.request_stop();
    m_aRetiredSendThreads.push_back(std::move(m_oThreadSendData));
  }
}

void cStreamer::stopAllThreads() noexcept {
  std::vector<std::jthread> aThreads;
  {
    std::scoped_lock lock(m_mutexThreads);
    if (m_oThreadSendData.joinable()) aThreads.push_back(std::move(m_oThreadSendData));
    for (auto& thread : m_aRetiredSendThreads) aThreads.push_back(std::move(thread));
    m_aRetiredSendThreads.clear();
    for (auto& timer : m_aTimerThreads) aThreads.push_back(std::move(timer.thread));
    m_aTimerThreads.clear();
    m_bThreadsStopped = true;
    for (auto& thread : aThreads) {
      countStoppedSendThread(thread.get_id());
      thread.request_stop();
    }
  }
  m_cvForcedPause.notify_all();
  for (auto& thread : aThreads)
    if (thread.joinable()) thread.join();
}

}  // namespace Brenlow::Streamer
