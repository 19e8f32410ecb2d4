#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/output/cOutputCounters.h"
#include "tools/streamer/output/cRtpIdentity.h"

namespace Brenlow::Streamer::Tool {

// The end of an output stage: takes runs of whole packets and puts them on their way. One
// run is one datagram on a network target. Used under the stage's lock, one thread at a time.
class IPacketWriter {
public:
  virtual ~IPacketWriter() = default;
  // Takes the run whose first packet has the stream time dtFirst; sends nothing yet.
  virtual void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) = 0;
  virtual size_t PendingBytes() const = 0;
  // Sends what was appended. std::runtime_error naming the target for a failure that ends the play.
  virtual void Flush() = 0;
  // Flushes and releases the target.
  virtual void Close() = 0;
  virtual std::string Describe() const = 0;
  // A network target adds what it has sent, lost and measured. Any thread; never waits for the target.
  virtual void AddCounters(cOutputCounters& counters) const { (void)counters; }
  // RTP: the stream and the sequence number of the next datagram appended. As Append, one thread at a time.
  virtual std::optional<cRtpIdentity> RtpIdentity() const { return std::nullopt; }
};

}  // namespace Brenlow::Streamer::Tool
