#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/asrun/cChannelPlay.h"
#include "tools/streamer/channel/cChannelCommand.h"
#include "tools/streamer/output/cStreamContinuity.h"

namespace Brenlow::Streamer::Tool {

// Where a module on air leaves its play: what a record needs to carry the stream on from there.
struct cStreamPosition {
  int64_t nPlaySeq = 0;
  // MPEG-2 with a header description: the continuity counter the next data packet carries.
  int32_t nDataContinuity = 0;
  // When the module's first packet reached the output, on the channel's clock: a module's
  // lateness against its slot, which its later bursts, paced after it, do not add to.
  std::optional<tUtcTime> dtFirstPacket;
  // The PSI and RTP counters once the module has left.
  cStreamContinuity stream;
};

// What a channel tells the front end that runs it (the console of `play`, the service). Called on
// the channel's threads (its lane, the send thread, its helper), never under a lock of the
// channel; a listener must not block, and may post calls (Submit) but not wait for one (Call).
class IChannelListener {
public:
  virtual ~IChannelListener() = default;

  // A module went on air (the library's event), with where it leaves the play.
  virtual void OnModuleOnAir(const cModuleOnAir& /*module*/, const cStreamPosition& /*position*/) {}
  // Something Status() shows has changed: the state, a play begun or ended, a live pause.
  virtual void OnStatusChanged(int32_t /*nPlaytime*/, int32_t /*nState*/) {}
  // The last event of a play.
  virtual void OnPlayEnded(int32_t /*nPlaytime*/, ePlayEnd /*eEnd*/, const std::string& /*sFailure*/) {}
  // The play a restart must put back has changed; a service keeps it durably.
  virtual void OnKeptPlay(const cChannelPlay& /*play*/) {}
  // A call was carried out (sRefusal empty) or refused.
  virtual void OnCommand(const cChannelCommand& /*command*/, const cCommandSource& /*source*/,
                         const std::string& /*sRefusal*/) {}
  // A hiding live pause holds the send thread now (sFailure empty), or could not.
  virtual void OnLivePauseHeld(const std::string& /*sFailure*/) {}
  // The channel's own lines, for its log.
  virtual void OnLine(IStreamerLogger::eStreamerLogLevel /*eLevel*/, const std::string& /*sLine*/) {}
};

}  // namespace Brenlow::Streamer::Tool
