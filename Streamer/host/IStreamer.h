/*
 * Addresses content by playtime ID, in a fixed order of calls: set the directory, cue, play, then
 * pause, resume or skip, and finally stop. In cStreamer, calls out of that order mostly end in an
 * exception.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Streamer/host/IStreamerLogger.h"

namespace Brenlow::Streamer {

// The host's contract for content: registry, cueing and playtime operations.
class IStreamer {
public:
  virtual ~IStreamer() = default;

  virtual void SetContentDirectory(int32_t nPlaytimeId, const std::string& sDirectory) = 0;
  virtual std::string GetContentDirectory(int32_t nPlaytimeId) = 0;
  virtual void DeliverBulkContent(int32_t nPlaytimeId) = 0;
  virtual void CueContent(int32_t nPlaytimeId) = 0;
  // Needs a cued playtime and no other play in progress.
  virtual void PlayContent(int32_t nPlaytimeId, bool bStartPaused) = 0;
  virtual void StopContent(int32_t nPlaytimeId) = 0;
  virtual void PrepareToPause(int32_t nPlaytimeId) = 0;
  virtual void PauseContent(int32_t nPlaytimeId) = 0;
  virtual void ResumeContent(int32_t nPlaytimeId) = 0;
  // The time is signed, and repeated requests are summed.
  virtual void Skip(int32_t nPlaytimeId, int32_t nSkipTimeInMs) = 0;
  virtual bool get_IsPlaying() = 0;
  virtual bool IsPaused() = 0;
  virtual bool IsContentDirectorySet(int32_t nPlaytimeId) = 0;
  virtual bool IsCued(int32_t nPlaytimeId) = 0;
  // The directory must end with its separator, as the base name is appended directly.
  virtual void SendLiveData(int32_t nPlaytimeId, const std::string& sInputDir,
                            const std::string& sInputBaseName) = 0;
  virtual void set_Logger(std::shared_ptr<IStreamerLogger> pLogger) = 0;
};

}  // namespace Brenlow::Streamer
