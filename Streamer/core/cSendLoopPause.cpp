/*
 * Carries a send thread through its pauses and resumes, including those that triggers in a
 * segmented data file call for. Trigger inspection lets a module go out as it is, changes its
 * trigger, or ends the cycle with a state change; pause handling then waits for the resume and
 * restarts the pacing. These steps share the streamer's pause flags and the position in the data
 * file, which is moved back whenever a module has to be read again. A stop leaves the waits by
 * throwing cSendStopped.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "Streamer/core/cSendLoop.h"
#include "Streamer/core/cSendStopped.h"
#include "Streamer/platform/debugAssert.h"
#include "Streamer/triggers/cTriggerAndModule.h"

namespace Brenlow::Streamer {

void cStreamer::cSendLoop::forcedPauseStep() {
  // Set before the wait, because a hiding pause waits for this thread to hold at the top of its
  // loop.
  m_streamer.m_atTopOfSendLoop.Set();
  m_streamer.notifyObserver([&](IStreamerObserver& observer) { observer.OnHeldForLivePause(m_nPlaytimeId); });
  // Holding here until the flag clears is the same as cycling through empty cycles, without
  // burning a core for the length of the pause.
  m_streamer.waitWhileForcedPause(m_stopToken);
  // The wait takes the stop token too, so its return alone does not prove that the pause is over.
  if (isStopped()) throw cSendStopped{};
}

void cStreamer::cSendLoop::pauseHandling() {
  // Summed in 64 bits and clamped before the cast: m_dtLastPauseTime starts at kEarliestUtcTime,
  // so the difference may not fit 32 bits. segmentWork may still replace the result.
  nTimeToSleep = static_cast<int32_t>(std::clamp<int64_t>(
      int64_t{sleepBetweenModules} +
          static_cast<int64_t>(std::trunc(millisecondsBetween(m_streamer.m_dtLastPauseTime.load(), dtTimeStampLast))),
      std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  log(eLevel::eStreamerLogLevel_INFO, "Streamer paused sending data modules.");
  log(eLevel::eStreamerLogLevel_DETAIL, "Detected PAUSED state...");
  log(eLevel::eStreamerLogLevel_DETAIL, "    sleepBetweenModules = {0}", sleepBetweenModules);
  log(eLevel::eStreamerLogLevel_DETAIL, "    dtTimeStampLast = {0}", cTimeOfDay{dtTimeStampLast});
  log(eLevel::eStreamerLogLevel_DETAIL, "    m_dtLastPauseTime = {0}",
      cTimeOfDay{m_streamer.m_dtLastPauseTime.load()});
  log(eLevel::eStreamerLogLevel_DETAIL, "    nTimeToSleep = {0}", nTimeToSleep);

  if (m_bUsesSegments && m_pfsDataFileStream->Position() != 0) segmentWork();

  log(eLevel::eStreamerLogLevel_INFO, "we were paused; we won't be expecting another one when we start back up");
  // Cleared only after segmentWork, which reads m_bSentPause to decide whether it must generate a
  // pause itself.
  m_streamer.m_bExpectingPause.store(false);
  m_streamer.m_bSentPause.store(false);
  log(eLevel::eStreamerLogLevel_INFO, "we're in pause mode - wait for resume");
  m_streamer.notifyObserver([&](IStreamerObserver& observer) {
    observer.OnWaitingForResume(m_nPlaytimeId, m_pfsDataFileStream->Position() / m_nStaticDataSize);
  });

  if (!m_streamer.m_eventContentResumed.Wait(m_stopToken)) throw cSendStopped{};
  debugAssert(m_streamer.m_eStreamState.load() == eStreamerStreamState_PAUSED,
              "The state must be PAUSED when the resume arrives.");
  setState(eStreamerStreamState_RUNNING);
  if (nTimeToSleep > 0) sleepOrStop(nTimeToSleep);

  // All three pacing values restart together, after the remaining sleep, so that neither the pause
  // nor that sleep counts against the new schedule.
  dtTimeStampStart = m_pClock->Now();
  dtTimeStampLast = dtTimeStampStart;
  nModulesSent = 0;
  // Lets inspectTrigger pass the resume trigger that segmentWork left as the next module, instead
  // of stopping at it again.
  m_streamer.m_bExpectingResume.store(true);
  log(eLevel::eStreamerLogLevel_INFO, "Streamer resumed sending data modules.");
}

// Makes sure a pause trigger has gone out, then moves the file to the next resume trigger; modules
// before it are skipped unsent.
void cStreamer::cSendLoop::segmentWork() {
  if (!m_streamer.m_bSentPause.load()) {
    readModule();
    log(eLevel::eStreamerLogLevel_DETAIL, "Sending generated PAUSE trigger; Time: {0}",
        cTimeOfDay{m_pClock->Now()});
    // The read and the step back cancel out, so the generated pause borrows the next module's
    // bytes and that module is still read below.
    backUpOneModule();
    setTriggerTypeOfModule(eTriggerType_PAUSE_PRODUCTION);
    log(eLevel::eStreamerLogLevel_INFO, "setting triggertype to PAUSE and doing platformsendmodule");
    sendModule(m_aStaticModule);
    reportOnAir(eModuleKind_GENERATED_PAUSE, m_nStaticModule, m_aStaticModule, false, nextDue());
  }

  readModule();
  const bool bFirstReadShort = bEndOfFile;
  if (!bFirstReadShort) {
    if (triggerTypeOfModule() == eTriggerType_RESUME_PRODUCTION) {
      log(eLevel::eStreamerLogLevel_INFO,
          "read pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION for the first time");
      backUpOneModule();
    } else {
      m_streamer.m_bCalculateSleepOnResumeFromDuration.store(true);
      while (true) {
        if (isStopped()) throw cSendStopped{};
        readModule();
        if (bEndOfFile) break;
        if (triggerTypeOfModule() == eTriggerType_RESUME_PRODUCTION) {
          log(eLevel::eStreamerLogLevel_INFO,
              "found resume - back up in the stream: pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION");
          // Leaves the resume trigger unread, so that it is the first module after the pause.
          backUpOneModule();
          break;
        }
      }
    }
  } else {
    log(eLevel::eStreamerLogLevel_INFO, "end of file, no more data to read!!!");
  }

  if (m_streamer.m_bCalculateSleepOnResumeFromDuration.load()) {
    const int64_t P = m_pfsDataFileStream->Position();
    const int64_t M = m_nStaticDataSize;
    // Gives 0 or 1000 ms from the part of a module behind the position. With M = 1000, P = 3000
    // gives 6 % 2 = 0, no sleep, while P = 3500 gives 7 % 2 = 1, hence 1000 ms.
    nTimeToSleep = static_cast<int32_t>(((P * 2) / M) % 2 * 1000);
    log(eLevel::eStreamerLogLevel_DETAIL, "    Updated nTimeToSleep = {0}", nTimeToSleep);
  }
}

void cStreamer::cSendLoop::freezeClockStep() {
  log(eLevel::eStreamerLogLevel_INFO, "waiting for pause trigger");
  debugAssert(m_bUsesSegments, "Only a segmented production waits for a pause.");
  // Fetches the previous module again with no net move in the file. Only the copy in memory gets
  // the FREEZE_CLOCK trigger.
  backUpOneModule();
  readModule();
  setTriggerTypeOfModule(eTriggerType_FREEZE_CLOCK);
  m_eStaticKind = eModuleKind_FREEZE_CLOCK;
  log(eLevel::eStreamerLogLevel_INFO, "sending freeze clock trigger");
  log(eLevel::eStreamerLogLevel_DETAIL, "Sending generated FREEZE_CLOCK trigger; Time: {0}; File Position = {1}",
      cTimeOfDay{m_pClock->Now()}, m_pfsDataFileStream->Position());
}

bool cStreamer::cSendLoop::inspectTrigger() {
  cTriggerAndModule pTrigAndModule(m_aStaticModule, m_nPacketSize, m_nHeaderSize);
  const eTriggerType eType = pTrigAndModule.get_TriggerType();
  if (eType == eTriggerType_PAUSE_PRODUCTION) {
    m_streamer.m_bExpectingResume.store(false);
    if (m_streamer.m_bExpectingPause.load()) {
      log(eLevel::eStreamerLogLevel_INFO, "setting pause variable now after checking for usingsegments");
      m_streamer.m_bSentPause.store(true);
    } else {
      log(eLevel::eStreamerLogLevel_DETAIL, "Converting trigger to FREEZE_CLOCK; File Position = {0}",
          m_pfsDataFileStream->Position());
      // A pause nobody expects must not pause the receivers, so the module keeps its place in the
      // stream with a different trigger.
      pTrigAndModule.set_TriggerType(eTriggerType_FREEZE_CLOCK);
    }
    return true;
  }
  if (eType != eTriggerType_RESUME_PRODUCTION) return true;

  log(eLevel::eStreamerLogLevel_INFO, "in usingsegments, recieved a resume trigger");
  if (m_streamer.m_bExpectingResume.load()) {
    log(eLevel::eStreamerLogLevel_INFO, "resetting pause variable");
    m_streamer.m_bExpectingResume.store(false);
    return true;
  }
  // An unexpected resume belongs after a pause that is still to come, so it is put back and the
  // cycle ends without sending it.
  backUpOneModule();
  if (m_streamer.m_eStreamState.load() == eStreamerStreamState_RUNNING) {
    if (m_streamer.m_bSentPause.load()) {
      log(eLevel::eStreamerLogLevel_DETAIL, "Pausing because we found a resume trigger after sending pauses.");
      // Reset before the state shows PAUSED, so that a resume given in answer to that state is not
      // wiped out.
      m_streamer.m_eventContentResumed.Reset();
      setState(eStreamerStreamState_PAUSED);
    } else {
      setState(eStreamerStreamState_WAITINGFORPAUSE);
    }
  }
  m_streamer.m_bCalculateSleepOnResumeFromDuration.store(true);
  return false;
}

}  // namespace Brenlow::Streamer
