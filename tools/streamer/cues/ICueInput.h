#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tools/streamer/cues/cCueSourceUrl.h"
#include "tools/streamer/cues/tCueLog.h"

namespace Brenlow::Streamer::Tool::Cues {

// Where the reader thread waits for the cue stream's datagrams. Receive runs on that thread
// alone; Wake may come from any.
class ICueInput {
public:
  virtual ~ICueInput() = default;

  // Waits for the next datagram and returns its transport-stream payload, a view into aBuffer;
  // nullopt when woken, or for a datagram that carries none.
  virtual std::optional<std::span<const uint8_t>> Receive(std::span<uint8_t> aBuffer) = 0;
  // Makes a Receive in progress, or the next one, return at once.
  virtual void Wake() noexcept = 0;
  // The port bound: the URL's, or the one the system chose for port 0. 0 for an SRT caller.
  virtual uint16_t get_LocalPort() const noexcept = 0;

  // Binds, joins or listens as the URL says (an SRT caller connects on the reader thread, and
  // again after a loss). std::runtime_error naming the URL when that cannot be done.
  static std::unique_ptr<ICueInput> Open(const cCueSourceUrl& url, tCueLog log);
};

}  // namespace Brenlow::Streamer::Tool::Cues
