#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Streamer/platform/tUtcTime.h"
#include "Streamer/triggers/eTriggerType.h"

namespace Brenlow::Streamer {

// What a module on air carries.
enum eModuleKind : int32_t {
  eModuleKind_DATA = 0,             // a data-file module read this cycle (trigger possibly rewritten)
  eModuleKind_FREEZE_CLOCK = 1,     // the last module repeated with a freeze-clock trigger
  eModuleKind_GENERATED_PAUSE = 2,  // the pause module the send thread makes at a segment end
  eModuleKind_LIVE_PAUSE = 3,       // sent by Pause(true) on the calling thread
  eModuleKind_LIVE_RESUME = 4,      // sent by Resume() on the calling thread
  eModuleKind_LIVE_DATA = 5,        // a live-data block sent in place of the module ("motorola")
};

// How a send thread ended.
enum ePlayEnd : int32_t { ePlayEnd_END_OF_DATA = 0, ePlayEnd_STOPPED = 1, ePlayEnd_FAILED = 2 };

// The enumerator names without their prefix ("DATA", "END_OF_DATA"), as records and reports write
// them; "UNKNOWN" outside the enumeration.
constexpr std::string_view moduleKindName(eModuleKind eKind) noexcept {
  switch (eKind) {
    case eModuleKind_DATA: return "DATA";
    case eModuleKind_FREEZE_CLOCK: return "FREEZE_CLOCK";
    case eModuleKind_GENERATED_PAUSE: return "GENERATED_PAUSE";
    case eModuleKind_LIVE_PAUSE: return "LIVE_PAUSE";
    case eModuleKind_LIVE_RESUME: return "LIVE_RESUME";
    case eModuleKind_LIVE_DATA: return "LIVE_DATA";
  }
  return "UNKNOWN";
}
constexpr std::string_view playEndName(ePlayEnd eEnd) noexcept {
  switch (eEnd) {
    case ePlayEnd_END_OF_DATA: return "END_OF_DATA";
    case ePlayEnd_STOPPED: return "STOPPED";
    case ePlayEnd_FAILED: return "FAILED";
  }
  return "UNKNOWN";
}

// One module handed to the back end.
struct cModuleOnAir {
  int32_t nPlaytimeId;
  eModuleKind eKind;
  int64_t nDataModule;    // data-file module whose bytes it carries (offset / static size); -1 for LIVE_DATA
  eTriggerType eTrigger;  // the trigger type in the bytes that went out
  bool bLiveData;         // live data went out merged into it or in its place
  tUtcTime dtDue;         // its slot on the schedule; for LIVE_PAUSE / LIVE_RESUME the time it was sent
  tUtcTime dtSent;        // the streamer's clock when the back end took it
};

// The host's account of what went to air. Events of one send thread come in order; no library
// lock is held during a send-thread event, so an observer may call any public operation. An
// observer that throws loses that event only.
class IStreamerObserver {
public:
  virtual ~IStreamerObserver() = default;
  virtual void OnModuleOnAir(const cModuleOnAir& module) { (void)module; }
  // nState is an eStreamerStreamState value.
  virtual void OnStateChanged(int32_t nPlaytimeId, int32_t nState) { (void)nPlaytimeId; (void)nState; }
  virtual void OnWaitingForResume(int32_t nPlaytimeId, int64_t nNextDataModule) {
    (void)nPlaytimeId; (void)nNextDataModule;
  }
  virtual void OnHeldForLivePause(int32_t nPlaytimeId) { (void)nPlaytimeId; }
  virtual void OnPlayEnded(int32_t nPlaytimeId, ePlayEnd eEnd, const std::string& sFailure) {
    (void)nPlaytimeId; (void)eEnd; (void)sFailure;
  }
};

}  // namespace Brenlow::Streamer
