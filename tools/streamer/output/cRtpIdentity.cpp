/*
 * Draws a new RTP stream's numbers one by one from std::random_device, each cut to its field's
 * width, and stores the epoch given.
 */
#include "tools/streamer/output/cRtpIdentity.h"

#include <random>

namespace Brenlow::Streamer::Tool {

cRtpIdentity cRtpIdentity::Random(tUtcTime dtEpoch) {
  std::random_device random;
  cRtpIdentity identity;
  identity.nNextSequence = static_cast<uint16_t>(random());
  identity.nTimestampBase = static_cast<uint32_t>(random());
  identity.nSsrc = static_cast<uint32_t>(random());
  identity.dtEpoch = dtEpoch;
  return identity;
}

}  // namespace Brenlow::Streamer::Tool
