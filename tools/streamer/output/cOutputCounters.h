#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

// What an output stage has sent so far.
struct cOutputCounters {
  uint64_t nDataPackets = 0;  // the library's packets (units) taken
  uint64_t nPsiPackets = 0;
  uint64_t nNullPackets = 0;
  uint64_t nDatagrams = 0;    // network targets: datagrams that left
  uint64_t nBytes = 0;        // bytes written or sent, RTP headers included
  uint64_t nSendErrors = 0;   // datagrams lost on the sending side
  std::vector<std::pair<std::string, uint64_t>> aSendErrorKinds;  // by kind, first seen first
  uint64_t nRefused = 0;      // ICMP errors the target sent back for datagrams that did leave
  tUtcTicks streamTime{};     // stream time since the stage started

  // "send errors 0" or "send errors 3 (Network is unreachable 3)", and any refusals.
  std::string ErrorText() const;
  // For a status line: "output 1200 packets (240 PSI, 0 null), 310 datagrams, send errors 0";
  // the datagrams and errors only for a network target.
  std::string StatusText(bool bNetwork) const;
};

}  // namespace Brenlow::Streamer::Tool
