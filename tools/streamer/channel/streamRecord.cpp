/*
 * Copies a channel's stream counters from the live position into the flat record kept with its
 * rows, and from that record into a restart point. On the way back a negative counter counts as
 * not recorded and is left out.
 */
#include "tools/streamer/channel/streamRecord.h"

namespace Brenlow::Streamer::Tool {

cAsRunProgress asRunProgressOf(const cStreamPosition& position) {
  cAsRunProgress progress;
  progress.nPlaySeq = position.nPlaySeq;
  progress.nDataContinuity = position.nDataContinuity;
  progress.nPatContinuity = position.stream.psi.nPat;
  progress.nPmtContinuity = position.stream.psi.nPmt;
  if (const std::optional<cRtpIdentity>& rtp = position.stream.rtp) {
    progress.nRtpSequence = rtp->nNextSequence;
    progress.nRtpSsrc = rtp->nSsrc;
    progress.nRtpTimestampBase = rtp->nTimestampBase;
    progress.dtRtpEpoch = rtp->dtEpoch;
  }
  return progress;
}

void putStreamInto(cRestartPoint& point, const cAsRunProgress& counters) {
  if (counters.nDataContinuity >= 0) point.nDataContinuity = counters.nDataContinuity;
  // Both table counters are needed before any of the stream is restored, RTP included; otherwise
  // point.stream stays as it was.
  if (counters.nPatContinuity < 0 || counters.nPmtContinuity < 0) return;
  cStreamContinuity stream;
  // Continuity counters have four bits, so the mask brings a recorded 16 back to 0.
  stream.psi = {static_cast<uint8_t>(counters.nPatContinuity & 0x0f), static_cast<uint8_t>(counters.nPmtContinuity & 0x0f)};
  if (counters.nRtpSequence >= 0 && counters.nRtpSsrc >= 0 && counters.nRtpTimestampBase >= 0)
    stream.rtp = cRtpIdentity{static_cast<uint16_t>(counters.nRtpSequence), static_cast<uint32_t>(counters.nRtpTimestampBase),
                              static_cast<uint32_t>(counters.nRtpSsrc), counters.dtRtpEpoch};
  point.stream = stream;
}

}  // namespace Brenlow::Streamer::Tool
