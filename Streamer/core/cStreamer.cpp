/*
 * Holds what the back ends and the send threads share: settings, the registry of playtimes, packet
 * output, sleeps, state changes and the ending of threads. Settings are copied out under
 * m_mutexSettings and used after it is released, so a logger or observer can be replaced during a
 * call to it. Code that may run on a send thread looks up that thread's own play, which supplies
 * the clock and the stop; other callers get the streamer's clock and cannot be interrupted. A stop
 * travels as a cSendStopped exception through the back end up to the send thread.
 */
#include "Streamer/core/cStreamer.h"

#include <algorithm>
#include <cstring>

#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cSendLoop.h"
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

// The suffix is compared exactly, and the result is the default answer of mergesLiveDataInPlace.
// The system clock stands until set_Clock replaces it.
cStreamer::cStreamer(const std::string& sTransportTypeSuffix)
    : m_sTransportTypeSuffix(sTransportTypeSuffix),
      m_bSuffixMergesInPlace(sTransportTypeSuffix == ".trigmodwrap"),
      m_pClock(std::make_shared<cSystemClock>()), m_pPauseState(std::make_unique<cPauseState>()) {}

cStreamer::cStreamer() : cStreamer(".mpeg") {}

// Finds nothing left to do when the back end's destructor has already stopped the threads, as it
// must: by now the back end's overrides are gone.
cStreamer::~cStreamer() { stopAllThreads(); }

// Settings.

void cStreamer::set_Logger(std::shared_ptr<IStreamerLogger> pLogger) {
  std::scoped_lock lock(m_mutexSettings);
  // The filter is a second view of the same logger object, null when the logger has none. Both
  // pointers change under one lock, so the raw one never outlasts its owner.
  m_pLogFilter = dynamic_cast<const IStreamerLogFilter*>(pLogger.get());
  m_pLogger = std::move(pLogger);
}

void cStreamer::set_Observer(std::shared_ptr<IStreamerObserver> pObserver) {
  std::scoped_lock lock(m_mutexSettings);
  // The flag spares senders the lock when there is no observer. One that sees it set early still
  // waits for the lock in observerSnapshot and so gets the new pointer.
  m_bHaveObserver.store(pObserver != nullptr, std::memory_order_release);
  m_pObserver = std::move(pObserver);
}

std::shared_ptr<IStreamerObserver> cStreamer::observerSnapshot() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pObserver;
}

void cStreamer::notifyModuleOnAir(int32_t nPlaytimeId, eModuleKind eKind, int64_t nDataModule,
                                  std::span<uint8_t> aSent, bool bLiveData, tUtcTime dtDue) const noexcept {
  // Tested here as well as in notifyObserver, to save the clock lookup and the trigger parsing
  // when nobody listens.
  if (!m_bHaveObserver.load(std::memory_order_acquire)) return;
  try {
    const tUtcTime dtSent = get_Clock()->Now();
    cTriggerAndModule trigger(aSent, m_nTransportPacketSize.load(), m_nTransportHeaderSize.load());
    const eTriggerType eTrigger = trigger.get_HasTrigger() ? trigger.get_TriggerType() : eTriggerType_NONE;
    // A live pause or resume has no slot on the schedule, so its sending time also serves as its
    // due time and it never looks late.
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

std::shared_ptr<IStreamerLogger> cStreamer::loggerSnapshot(eLevel eLevel) const {
  std::scoped_lock lock(m_mutexSettings);
  // The filter is asked while m_mutexSettings is held, so TakesLevel must not call back into the
  // settings. A null result also spares log the formatting of the text.
  if (m_pLogFilter && !m_pLogFilter->TakesLevel(eLevel)) return nullptr;
  return m_pLogger;
}

void cStreamer::logMessage(eLevel eLevel, const std::string& sMessage) const noexcept {
  try {
    if (auto pLogger = loggerSnapshot(eLevel)) pLogger->LogStreamerMessage(eLevel, sMessage);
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

size_t cStreamer::get_DataReadAhead() const { return m_nDataReadAhead.load(); }

void cStreamer::set_DataReadAhead(size_t nBytes) { m_nDataReadAhead.store(nBytes); }

void cStreamer::set_Clock(std::shared_ptr<cClock> pClock) {
  // Refused here because users of get_Clock dereference the result without a check.
  if (!pClock) throw cArgumentError("The clock must not be empty!");
  std::scoped_lock lock(m_mutexSettings);
  m_pClock = std::move(pClock);
}

std::shared_ptr<cClock> cStreamer::get_Clock() const {
  std::scoped_lock lock(m_mutexSettings);
  return m_pClock;
}

std::shared_ptr<cStreamer::cProductionInfo> cStreamer::currentProduction() const {
  // The returned pointer keeps the record alive even if another production becomes current
  // meanwhile.
  std::scoped_lock lock(m_mutexSettings);
  return m_pProductionInfo;
}

// Registry.

void cStreamer::SetContentDirectory(int32_t nPlaytimeId, const std::string& sDirectory) {
  std::string sStored = sDirectory;
  // File names can be appended directly to the stored path: C:\prod is kept as C:\prod\, and a
  // path that already ends in a backslash stays as it is.
  if (sStored.empty() || sStored.back() != '\\') sStored += '\\';
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} is in directory {1}", nPlaytimeId, sStored);
  // The first directory given for a playtime stays; a later call with another one only logs that
  // the ID is known.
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
  // An unknown playtime counts as not cued, whereas GetContentDirectory throws for it.
  return pInfo && (*pInfo)->get_Cued();
}

// The virtual contract with the back ends.

void cStreamer::platformSendPacket(std::span<const uint8_t> aPacketToSend) {
  // Checked before each packet, so a stop takes effect in the middle of a module and the remaining
  // packets are not sent.
  throwIfSendStopped();
  if (!m_delegateSendPacketToOutput)
    throw cInvalidOperationError("No output callback is set!");
  m_delegateSendPacketToOutput(aPacketToSend);
}

void cStreamer::mergeModules(std::span<uint8_t> cCombinedModule, std::span<const uint8_t> aStaticData,
                             std::span<const uint8_t> aDynamicData) {
  // Static bytes come first and dynamic bytes follow directly: 1000 static and 200 dynamic need at
  // least 1200, with the dynamic part at offset 1000. Any bytes beyond that are left untouched.
  if (cCombinedModule.size() < aStaticData.size() + aDynamicData.size())
    throw cArgumentError(formatMessage(
        "The combined module of {0} bytes cannot hold {1} static and {2} dynamic bytes!",
        cCombinedModule.size(), aStaticData.size(), aDynamicData.size()));
  // memmove: a caller may pass the combined buffer itself as one of the parts.
  if (!aStaticData.empty()) std::memmove(cCombinedModule.data(), aStaticData.data(), aStaticData.size());
  // An empty span may have a null data pointer, which memmove must not be given even for zero
  // bytes.
  if (!aDynamicData.empty())
    std::memmove(cCombinedModule.data() + aStaticData.size(), aDynamicData.data(), aDynamicData.size());
}

// On a send thread the play's own clock and stop: no lock and no copy per sleep.
void cStreamer::platformSleep(int32_t nMilliseconds) {
  if (const cSendLoop* pLoop = ownSendLoop()) {
    if (!pLoop->clock().SleepFor(std::chrono::milliseconds(nMilliseconds), pLoop->stopToken())) throw cSendStopped{};
    return;
  }
  // A default stop token can never be triggered, so a caller outside the send threads sleeps the
  // full time and the result needs no check.
  get_Clock()->SleepFor(std::chrono::milliseconds(nMilliseconds), std::stop_token{});
}

void cStreamer::platformSleepUntil(tUtcTime dtDeadline) {
  if (const cSendLoop* pLoop = ownSendLoop()) {
    if (!pLoop->clock().SleepUntil(dtDeadline, pLoop->stopToken())) throw cSendStopped{};
    return;
  }
  get_Clock()->SleepUntil(dtDeadline, std::stop_token{});
}

bool cStreamer::platformSleepAfterLastPacket(tUtcTime dtDeadline) {
  // Returns the stop as false, so the module can still be reported as sent; the next packet or
  // pacing sleep does the unwinding.
  if (const cSendLoop* pLoop = ownSendLoop()) return pLoop->clock().SleepUntil(dtDeadline, pLoop->stopToken());
  get_Clock()->SleepUntil(dtDeadline, std::stop_token{});
  return true;
}

// Threads.

const cStreamer::cSendLoop* cStreamer::ownSendLoop() const noexcept {
  const cSendLoop* pLoop = t_pSendLoop;
  // A send thread of one streamer may call into another one; there it counts as an ordinary caller
  // and must not use its own play's clock or stop.
  return pLoop != nullptr && &pLoop->get_Streamer() == this ? pLoop : nullptr;
}

void cStreamer::throwIfSendStopped() const {
  // The stop request only: the per-packet path takes no lock.
  if (const cSendLoop* pLoop = ownSendLoop(); pLoop && pLoop->stopToken().stop_requested()) throw cSendStopped{};
}

std::shared_ptr<cStreamer::cSendLoop> cStreamer::currentPlay() const {
  std::scoped_lock lock(m_mutexThreads);
  return m_pCurrentPlay;
}

bool cStreamer::sendThreadAtWork() const {
  // Both lookups take their own lock one after the other, so the answer is a snapshot that may be
  // out of date on return.
  if (!currentProduction()) return false;
  const auto pPlay = currentPlay();
  return pPlay && !pPlay->HasEnded();
}

void cStreamer::reapEndedSendThreads() {
  // The thread of an ended play has only its last statements left: the join is immediate.
  std::erase_if(m_aSendThreads, [](cSendThread& sendThread) {
    if (!sendThread.pPlay->HasEnded()) return false;
    // A thread cannot join itself, so when the caller is the ended thread its entry stays in the
    // list for a later pass.
    if (sendThread.thread.joinable() && sendThread.thread.get_id() != std::this_thread::get_id())
      sendThread.thread.join();
    else if (sendThread.thread.joinable())
      return false;
    return true;
  });
}

void cStreamer::setStreamStateFromSendThread(eStreamerStreamState eState, const std::stop_token& stopToken,
                                              int32_t nPlaytimeId) {
  // A stopped thread never writes the state that a later play may already own; StopContent
  // stores STOPPED before its stop request, so a thread that has not seen it yet keeps it too.
  if (m_pPauseState->SetStateFromSendThread(eState, stopToken))
    notifyObserver([&](IStreamerObserver& observer) { observer.OnStateChanged(nPlaytimeId, eState); });
}

void cStreamer::setStreamState(eStreamerStreamState eState, int32_t nPlaytimeId) {
  // The exchange sets the value and yields the old one in a single step, so of two callers setting
  // the same state only one announces it; RUNNING to RUNNING announces nothing.
  if (m_pPauseState->ExchangeState(eState) != eState)
    notifyObserver([&](IStreamerObserver& observer) { observer.OnStateChanged(nPlaytimeId, eState); });
}

bool cStreamer::onCurrentSendThread() const {
  const cSendLoop* pLoop = t_pSendLoop;
  // The null test matters because without a current play both pointers would be null and compare
  // equal. A thread left over from an earlier play gets false. Takes m_mutexThreads, so the caller
  // must not hold it.
  return pLoop != nullptr && pLoop == currentPlay().get();
}

// Moves the threads out under the lock and joins them after releasing it, since a thread that is
// finishing may need m_mutexThreads itself, for instance in currentPlay. A second call finds empty
// lists and does nothing.
void cStreamer::stopAllThreads() noexcept {
  std::vector<cSendThread> aSendThreads;
  std::vector<std::jthread> aTimers;
  {
    std::scoped_lock lock(m_mutexThreads);
    aSendThreads = std::move(m_aSendThreads);
    m_aSendThreads.clear();
    m_pCurrentPlay.reset();
    for (auto& timer : m_aTimerThreads) aTimers.push_back(std::move(timer.thread));
    m_aTimerThreads.clear();
    m_bThreadsStopped = true;
    // Every stop is requested before the first join, so the threads wind down side by side instead
    // of one after another.
    for (auto& sendThread : aSendThreads) sendThread.pPlay->RequestStop();
    for (auto& timer : aTimers) timer.request_stop();
  }
  for (auto& sendThread : aSendThreads) {
    if (!sendThread.thread.joinable()) continue;
    // A send thread that destroys its own streamer from an event cannot join itself.
    if (sendThread.thread.get_id() == std::this_thread::get_id())
      sendThread.thread.detach();
    else
      sendThread.thread.join();
  }
  for (auto& timer : aTimers)
    if (timer.joinable()) timer.join();
}

}  // namespace Brenlow::Streamer
