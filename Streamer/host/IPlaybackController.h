#pragma once

#include <cstdint>

namespace Brenlow::Streamer {

// The host's contract for whatever plays: the live pause and resume.
class IPlaybackController {
public:
  virtual ~IPlaybackController() = default;

  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual void Pause(bool hideInteractivity, int32_t timeToPauseInMs) = 0;
  virtual void Pause(bool hideInteractivity) = 0;
  virtual void Resume() = 0;
};

}  // namespace Brenlow::Streamer
