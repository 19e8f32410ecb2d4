#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/streamer/output/cRtpIdentity.h"

namespace Brenlow::Streamer::Tool {

class cPsiPacer;

// Where and how a play's packets leave, as `play` and a `serve` channel give them.
struct cOutputOptions {
  // A file path, "file:PATH", "-" (standard output),
  // "udp://HOST:PORT?ttl=&iface=&localaddr=&tos=&pkts=" or "rtp://..." with the same options,
  // "srt://HOST:PORT?mode=&latency=&passphrase_file=&pbkeylen=&streamid=&pkts=", "rist://HOST:PORT?profile=".
  std::string sTarget;
  // Two paths: the same RTP packets to this rtp:// URL too (empty: one path).
  std::string sSecondTarget;
  bool bPsi = true;                 // MPEG-2 only: PAT and PMT around the data
  std::optional<int64_t> nMuxRate;  // bits per second, MPEG-2 only: constant bit rate with null packets
  int32_t nProgram = 1;
  int32_t nPmtPid = 0x100;
  bool bFast = false;               // buffered; no real-time pacing
  bool bAppend = false;             // a file target is appended to, not replaced (a serve channel's plays)
  uint8_t nFirstPatCounter = 0;     // MPEG-2: the continuity counters the first PAT and PMT carry
  uint8_t nFirstPmtCounter = 0;
  // RTP: the stream to go on with; none: a new one from the stage's start.
  std::optional<cRtpIdentity> rtp;
  // In real time without a mux rate: the PAT and PMT leave on this pacer's grid, shared by the
  // stages of one process. None: the stage paces its own, from its start.
  std::shared_ptr<cPsiPacer> pPsiPacer;
};

}  // namespace Brenlow::Streamer::Tool
