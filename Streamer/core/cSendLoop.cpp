#include "Streamer/core/cSendLoop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "Streamer/core/cPauseState.h"
#include "Streamer/core/cProductionConfig.h"
#include "Streamer/core/cSendStopped.h"
#include "Streamer/host/cFileCleaner.h"
#include "Streamer/platform/errors.h"
#include "Streamer/platform/texts.h"
#include "Streamer/triggers/cTriggerAndModule.h"

namespace Brenlow::Streamer {

namespace {

constexpr const char* kShuttingDown = "SendDataThreadProc shutting down.";

int32_t clampToInt32(int64_t nValue) {
  return static_cast<int32_t>(std::clamp<int64_t>(nValue, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t truncatedMilliseconds(double dValue) {
  if (std::isnan(dValue)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(dValue), -2147483648.0, 2147483647.0));
}

}  // namespace

thread_local const cStreamer::cSendLoop* cStreamer::t_pSendLoop = nullptr;

tUtcTime cStreamer::modulePacingBase(tUtcTime dtStarted) const {
  const cSendLoop* pLoop = t_pSendLoop;
  if (pLoop == nullptr || &pLoop->get_Streamer() != this) return dtStarted;
  const auto dtDue = pLoop->get_HandOverDue();
  if (!dtDue || dtStarted < *dtDue || dtStarted >= *dtDue + std::chrono::milliseconds(smk_nTimeQuantumInMs))
    return dtStarted;
  return *dtDue;
}

void cStreamer::SendDataThreadProc(std::stop_token stopToken) {
  std::make_shared<cSendLoop>(*this, currentProduction())->Run(std::move(stopToken));
}

cStreamer::cSendLoop::cSendLoop(cStreamer& streamer, std::shared_ptr<cProductionInfo> pProduction,
                                int64_t nFirstDataModule, std::optional<tUtcTime> dtFirstDue)
    : m_streamer(streamer), m_pProduction(std::move(pProduction)),
      m_nPlaytimeId(m_pProduction ? m_pProduction->get_PlaytimeId() : -1), m_pClock(streamer.get_Clock()),
      m_nFirstDataModule(nFirstDataModule), m_dtFirstDue(dtFirstDue) {}

cStreamer::cSendLoop::~cSendLoop() { releaseFiles(); }

bool cStreamer::cSendLoop::HasEnded() const {
  std::scoped_lock lock(m_mutexEnd);
  return m_bEnded;
}

bool cStreamer::cSendLoop::WaitForEnd(std::chrono::milliseconds realTimeout) const {
  std::unique_lock lock(m_mutexEnd);
  return m_cvEnd.wait_for(lock, realTimeout, [this] { return m_bEnded; });
}

void cStreamer::cSendLoop::Run(std::stop_token stopToken) noexcept {
  struct cOnThisThread {
    explicit cOnThisThread(const cSendLoop* pLoop) : pPrevious(t_pSendLoop) { t_pSendLoop = pLoop; }
    ~cOnThisThread() { t_pSendLoop = pPrevious; }
    const cSendLoop* pPrevious;
  } onThisThread(this);
  try {
    if (stopToken.stop_possible())
      m_linkedStop.emplace(std::move(stopToken), std::function<void()>([this] { RequestStop(); }));
  } catch (...) {
    RequestStop();
  }
  // A logger or callback that throws must never take the host process down with this thread.
  try {
    log(eLevel::eStreamerLogLevel_INFO, "SendDataThreadProc started...");
    if (start()) play();
  } catch (...) {
  }
  releaseFiles();
  // The last event of the play, after its files are closed.
  m_streamer.notifyObserver(
      [&](IStreamerObserver& observer) { observer.OnPlayEnded(m_nPlaytimeId, m_eEnd, m_sFailure); });
  {
    std::scoped_lock lock(m_mutexEnd);
    m_bEnded = true;
  }
  m_cvEnd.notify_all();
}

void cStreamer::cSendLoop::play() {
  bool bInsideCycle = false;
  try {
    bEndOfFile = false;
    sleepBetweenModules = 0;
    dtTimeStampStart = m_pClock->Now();
    // A play that goes on from an earlier one keeps that one's grid: its first module waits for
    // its own slot instead of leaving at once.
    if (m_dtFirstDue && *m_dtFirstDue > dtTimeStampStart) {
      if (!m_pClock->SleepUntil(*m_dtFirstDue, m_stopToken)) throw cSendStopped{};
      dtTimeStampStart = *m_dtFirstDue;
    }
    dtTimeStampLast = dtTimeStampStart;
    m_streamer.m_dtLastPauseTime.store(dtTimeStampStart);
    nModulesSent = 0;
    while (!bEndOfFile && !m_bLeaveLoop) {
      if (isStopped()) throw cSendStopped{};
      bInsideCycle = true;
      cycle();
      bInsideCycle = false;
    }
    finish();
    m_eEnd = ePlayEnd_END_OF_DATA;
  } catch (const cSendStopped&) {
    // Abandoning a cycle and ending the thread are both reported.
    if (bInsideCycle) log(eLevel::eStreamerLogLevel_INFO, kShuttingDown);
    log(eLevel::eStreamerLogLevel_INFO, kShuttingDown);
  } catch (const std::exception& error) {
    releaseFiles();
    logFailure(errorKindName(error), error.what());
  } catch (...) {
    // A host callback may throw anything; the operator still learns why the play ended.
    releaseFiles();
    logFailure("unknown exception", "not a std::exception");
  }
}

bool cStreamer::cSendLoop::start() {
  try {
    if (!m_pProduction) throw cInvalidOperationError("No content playing!");
    m_nStaticDataSize = m_pProduction->get_StaticDataSize();
    m_nDynamicDataSize = m_pProduction->get_DynamicDataSize();
    m_nPacketSize = m_streamer.m_nTransportPacketSize.load();
    m_nHeaderSize = m_streamer.m_nTransportHeaderSize.load();
    m_bUsesSegments = m_pProduction->get_UsesSegments();
    // A module of no bytes would never reach the end of the file.
    if (m_nStaticDataSize <= 0 || m_nDynamicDataSize < 0 || m_nPacketSize < 0)
      throw cArgumentError(formatMessage(
          "Cannot play with a static size of {0}, a dynamic size of {1} and a packet size of {2}!",
          m_nStaticDataSize, m_nDynamicDataSize, m_nPacketSize));

    aPacketBuffer.assign(static_cast<size_t>(m_nPacketSize), 0);
    std::vector<uint8_t> aStaticModule(static_cast<size_t>(m_nStaticDataSize), 0);
    aDynamicModule.assign(static_cast<size_t>(m_nDynamicDataSize), 0);
    aCombinedModule.assign(static_cast<size_t>(m_nStaticDataSize) + static_cast<size_t>(m_nDynamicDataSize), 0);

    const std::string sDataFile = cProductionConfig::DataFileName(
        m_pProduction->get_Directory(), std::to_string(m_pProduction->get_PlaytimeId()), m_streamer.m_sTransportTypeSuffix);
    // Stopped before the file is open: the thread ends without a word.
    if (isStopped()) return false;
    auto pDataFile = std::make_shared<cReadOnlyFile>(sDataFile);
    pDataFile->set_ReadAhead(m_streamer.get_DataReadAhead());
    if (m_nFirstDataModule > std::numeric_limits<int64_t>::max() / m_nStaticDataSize)
      throw cArgumentError(formatMessage("The first data module {0} lies beyond any file!", m_nFirstDataModule));
    if (m_nFirstDataModule > 0) pDataFile->Seek(m_nFirstDataModule * m_nStaticDataSize);

    std::scoped_lock lock(m_streamer.m_mutexDataFile);
    m_pfsDataFileStream = std::move(pDataFile);
    // A stopped play leaves the buffer of the play that may follow it alone.
    if (!isStopped()) {
      // The play before, if its thread outlived its stop, may still send from the old buffer.
      if (auto pOwner = m_streamer.m_pStaticModuleOwner.lock(); pOwner && pOwner.get() != this)
        pOwner->keepStaticModuleLocked(std::move(m_streamer.m_aStaticModule));
      m_streamer.m_aStaticModule = std::move(aStaticModule);
      m_streamer.m_pStaticModuleOwner = weak_from_this();
    } else {
      m_aKeptModule = std::move(aStaticModule);
    }
    m_aStaticModule = m_aKeptModule.empty() ? std::span<uint8_t>(m_streamer.m_aStaticModule)
                                            : std::span<uint8_t>(m_aKeptModule);
  } catch (const std::exception& error) {
    releaseFiles();
    // Without this line a play that cannot start would look like one that never sends.
    logFailure(errorKindName(error), error.what());
    return false;
  }
  if (isStopped()) {
    log(eLevel::eStreamerLogLevel_INFO, kShuttingDown);
    return false;
  }
  return true;
}

void cStreamer::cSendLoop::logFailure(std::string_view sKind, std::string_view sMessage) {
  m_eEnd = ePlayEnd_FAILED;
  try {
    m_sFailure = formatMessage("{0}: {1}", sKind, sMessage);
  } catch (...) {
  }
  log(eLevel::eStreamerLogLevel_FAILURE, "SendDataThreadProc failed with {0}: {1}", sKind, sMessage);
}

void cStreamer::cSendLoop::releaseFiles() noexcept {
  pfsDynamicDataFileStream.reset();
  if (m_pfsDataFileStream) {
    // The live pause and resume read it under the same lock.
    std::scoped_lock lock(m_streamer.m_mutexDataFile);
    m_pfsDataFileStream.reset();
  }
}

void cStreamer::cSendLoop::finish() {
  if (isStopped()) throw cSendStopped{};
  log(eLevel::eStreamerLogLevel_INFO, "Finished sending all data for playtime {0}",
      m_pProduction->get_PlaytimeId());
  releaseFiles();
  // A stop that came while the finish was under way is still reported.
  if (isStopped()) throw cSendStopped{};
}

void cStreamer::cSendLoop::cycle() {
  cPauseState& pause = m_streamer.pauseState();
  if (pause.get_ForcedPause()) {
    forcedPauseStep();
    return;
  }
  bDynamicDataAvailable = false;
  if (pause.get_State() == eStreamerStreamState_PAUSED) pauseHandling();
  m_eStaticKind = eModuleKind_DATA;

  if (pause.get_State() == eStreamerStreamState_WAITINGFORPAUSE) {
    freezeClockStep();
  } else {
    readModule();
    if (bEndOfFile) {
      log(eLevel::eStreamerLogLevel_INFO,
          "no more data to read from static file while we are not really waiitng for pause trigger");
      m_bLeaveLoop = true;
      return;
    }
    if (m_bUsesSegments && !inspectTrigger()) return;
  }
  if (isStopped()) throw cSendStopped{};
  liveDataIntake();
  sendChosenModule();
  pace();
  applySkip();
  // The sleep runs to the module's due instant, which is what sleepBetweenModules counts in
  // whole milliseconds: a truncated sleep would wake up to a millisecond early.
  const tUtcTime dtDue = dtTimeStampStart + std::chrono::milliseconds(int64_t{nModulesSent} * smk_nTimeQuantumInMs);
  if (dtDue > dtTimeStampLast && !m_pClock->SleepUntil(dtDue, m_stopToken)) throw cSendStopped{};
}

void cStreamer::cSendLoop::readModule() {
  m_nStaticModule = m_pfsDataFileStream->Position() / m_nStaticDataSize;
  const size_t nRead = m_pfsDataFileStream->Read(m_aStaticModule);
  bEndOfFile = nRead < m_aStaticModule.size();
}

void cStreamer::cSendLoop::backUpOneModule() { m_pfsDataFileStream->Seek(-int64_t{m_nStaticDataSize}); }

eTriggerType cStreamer::cSendLoop::triggerTypeOfModule() {
  cTriggerAndModule pTrigAndModule(m_aStaticModule, m_nPacketSize, m_nHeaderSize);
  return pTrigAndModule.get_TriggerType();
}

void cStreamer::cSendLoop::setTriggerTypeOfModule(eTriggerType eType) {
  cTriggerAndModule pTrigAndModule(m_aStaticModule, m_nPacketSize, m_nHeaderSize);
  pTrigAndModule.set_TriggerType(eType);
}

void cStreamer::cSendLoop::sleepOrStop(int32_t nMilliseconds) {
  if (!m_pClock->SleepFor(std::chrono::milliseconds(nMilliseconds), m_stopToken)) throw cSendStopped{};
}

void cStreamer::cSendLoop::setState(eStreamerStreamState eState) {
  m_streamer.setStreamStateFromSendThread(eState, m_stopToken, m_nPlaytimeId);
}

void cStreamer::cSendLoop::liveDataIntake() {
  if (!pfsDynamicDataFileStream) {
    if (auto item = m_streamer.m_qDynamicDataItems.TryDequeue()) {
      pfsDynamicDataFileStream.emplace(item->get_DataFileName());
      log(eLevel::eStreamerLogLevel_INFO, "Sending dynamic data ({0})", item->get_ConfigFileName());
    }
  }
  if (!pfsDynamicDataFileStream) return;

  const size_t nRead = pfsDynamicDataFileStream->Read(aDynamicModule);
  // An empty block size would never reach the end of the item.
  const bool bEndOfItem = nRead < aDynamicModule.size() || aDynamicModule.empty();
  log(eLevel::eStreamerLogLevel_INFO, "aDynamicModule->Length: {0}", aDynamicModule.size());
  log(eLevel::eStreamerLogLevel_INFO, "****end of file : {0}", boolText(bEndOfItem));
  if (!bEndOfItem) {
    log(eLevel::eStreamerLogLevel_INFO, "***setting bDynamicDataAvailable = true");
    bDynamicDataAvailable = true;
    return;
  }
  const std::string sPath = pfsDynamicDataFileStream->FullName();
  pfsDynamicDataFileStream.reset();
  if (m_streamer.get_DeleteExpiredProdFlag()) {
    // Hosts on this platform may name folders with either separator.
    const auto nCut = sPath.find_last_of("\\/");
    if (nCut != std::string::npos && nCut > 0)
      cFileCleaner().Delete(sPath.substr(0, nCut));
    else
      log(eLevel::eStreamerLogLevel_WARNING, "WARNING: Not deleting the folder of {0}: it names none.", sPath);
  }
}

void cStreamer::cSendLoop::sendModule(std::span<const uint8_t> aModule, std::optional<tUtcTime> dtDue) {
  // Every hand-over, each of the three of platform "sa" included: a back end that writes without
  // platformSendPacket would otherwise put a module on air after the stop.
  if (isStopped()) throw cSendStopped{};
  struct cHandOver {
    cSendLoop& loop;
    ~cHandOver() { loop.m_dtHandOverDue.reset(); }
  } handOver{*this};
  m_dtHandOverDue = dtDue;
  m_streamer.platformSendModule(aModule, aPacketBuffer);
}

void cStreamer::cSendLoop::reportOnAir(eModuleKind eKind, int64_t nDataModule, std::span<uint8_t> aSent,
                                       bool bLiveData, tUtcTime dtDue) {
  // The back end took the whole module, so it is on air even when a stop came meanwhile; only a
  // StopContent that has already given up on the thread hears of it no more.
  if (!m_bAbandoned.load()) m_streamer.notifyModuleOnAir(m_nPlaytimeId, eKind, nDataModule, aSent, bLiveData, dtDue);
  if (isStopped()) throw cSendStopped{};
}

tUtcTime cStreamer::cSendLoop::nextDue() const {
  return dtTimeStampStart + std::chrono::milliseconds(int64_t{nModulesSent} * smk_nTimeQuantumInMs);
}

void cStreamer::cSendLoop::sendChosenModule() {
  const tUtcTime dtDue = nextDue();
  if (!bDynamicDataAvailable) {
    sendModule(m_aStaticModule, dtDue);
    reportOnAir(m_eStaticKind, m_nStaticModule, m_aStaticModule, false, dtDue);
    return;
  }
  if (m_streamer.mergesLiveDataInPlace()) {
    m_streamer.mergeModules(m_aStaticModule, m_aStaticModule, aDynamicModule);
    sendModule(m_aStaticModule, dtDue);
    reportOnAir(m_eStaticKind, m_nStaticModule, m_aStaticModule, true, dtDue);
    return;
  }
  const std::string sPlatform = lowerCase(m_streamer.get_Platform().value_or(std::string()));
  if (sPlatform == "motorola") {
    log(eLevel::eStreamerLogLevel_CONFIG, "Sending dynamic module now. (Motorola Platform)");
    sendModule(aDynamicModule, dtDue);
    reportOnAir(eModuleKind_LIVE_DATA, -1, aDynamicModule, true, dtDue);
  } else if (sPlatform == "sa") {
    log(eLevel::eStreamerLogLevel_CONFIG, "merging dynamic and static module now.(SA Platform)");
    const bool bMerged = m_pProduction->get_DataType() == STATIC;
    if (bMerged) m_streamer.mergeModules(aCombinedModule, m_aStaticModule, aDynamicModule);
    const std::span<uint8_t> aModule = bMerged ? std::span<uint8_t>(aCombinedModule) : std::span<uint8_t>(aDynamicModule);
    // The first hand-over holds the module's slot; the repeats follow it.
    for (int i = 0; i < 3; ++i) sendModule(aModule, i == 0 ? std::optional<tUtcTime>(dtDue) : std::nullopt);
    // The three hand-overs carry one module.
    if (bMerged)
      reportOnAir(m_eStaticKind, m_nStaticModule, aModule, true, dtDue);
    else
      reportOnAir(eModuleKind_LIVE_DATA, -1, aModule, true, dtDue);
  } else {
    sendModule(m_aStaticModule, dtDue);
    reportOnAir(m_eStaticKind, m_nStaticModule, m_aStaticModule, false, dtDue);
  }
}

void cStreamer::cSendLoop::pace() {
  ++nModulesSent;
  dtTimeStampLast = m_pClock->Now();
  // 64-bit: a 32-bit product would overflow after about 25 days without a pause.
  const double dDue = static_cast<double>(int64_t{nModulesSent} * smk_nTimeQuantumInMs);
  sleepBetweenModules = truncatedMilliseconds(dDue - millisecondsBetween(dtTimeStampStart, dtTimeStampLast));
  log(eLevel::eStreamerLogLevel_DETAIL, "Time: {0} sleepBetweenModules = {1}", cTimeOfDay{dtTimeStampLast},
      sleepBetweenModules);
}

void cStreamer::cSendLoop::applySkip() {
  const int32_t s = m_streamer.m_nSkipTimeMs.exchange(0);
  if (s == 0) return;
  const int32_t nQuantum = smk_nTimeQuantumInMs;
  const int32_t q = s / nQuantum;
  const int32_t r = s % nQuantum;
  int64_t nModules = q;
  int32_t nDelay = 0;
  if (s > 0 && r == 0) {
    log(eLevel::eStreamerLogLevel_INFO, "Skipping {0} modules", q);
  } else if (s > 0) {
    nModules = int64_t{q} + 1;
    nDelay = nQuantum - r;
    log(eLevel::eStreamerLogLevel_INFO, "Skipping {0} modules; Sleeping for {1} milliseconds.", nModules, nDelay);
  } else if (r == 0) {
    log(eLevel::eStreamerLogLevel_INFO, "Rewinding {0} modules", q);
  } else {
    nDelay = -r;
    log(eLevel::eStreamerLogLevel_INFO, "Skipping {0} modules; Sleeping for {1} milliseconds.", q, nDelay);
  }
  // 64-bit: the product of a long skip and a large module overflows 32 bits.
  m_pfsDataFileStream->Seek(nModules * m_nStaticDataSize);
  if (nDelay != 0) {
    sleepBetweenModules = clampToInt32(int64_t{sleepBetweenModules} + nDelay);
    dtTimeStampStart += std::chrono::milliseconds(nDelay);
  }
}

}  // namespace Brenlow::Streamer
