#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

using tErrorKinds = std::vector<std::pair<std::string, uint64_t>>;  // by kind, first seen first

// One path of a stream sent on two (the same RTP packets on each).
struct cPathCounters {
  std::string sDescription;
  uint64_t nDatagrams = 0;
  uint64_t nBytes = 0;
  uint64_t nSendErrors = 0;
  tErrorKinds aSendErrorKinds;
  uint64_t nRefused = 0;
};

// What libsrt tells of an srt:// output, over every connection it has had.
struct cSrtCounters {
  double dRttMs = 0;            // the largest round-trip time among the connections up, else the last one's
  uint64_t nRetransmitted = 0;  // packets sent again
  uint64_t nDropped = 0;        // packets the sender dropped as too late
  uint32_t nConnected = 0;      // connections up now (a listener's callers)
  uint64_t nConnections = 0;    // connections made since the start
  uint64_t nRejected = 0;       // connections the far end refused (a wrong passphrase, a stream ID)
};

// What librist tells of a rist:// output.
struct cRistCounters {
  double dRttMs = 0;            // round-trip time to the receiver, as librist last measured it
  uint64_t nRetransmitted = 0;  // packets sent again on the receiver's request
  double dQuality = 100;        // librist's quality over its last report: the share sent without a skip, in %
  bool bConnected = false;      // the receiver answers
};

// What an output stage has sent so far.
struct cOutputCounters {
  uint64_t nDataPackets = 0;  // the library's packets (units) taken
  uint64_t nPsiPackets = 0;
  uint64_t nNullPackets = 0;
  uint64_t nDatagrams = 0;    // network targets: datagrams that left (on two paths, the sum)
  uint64_t nBytes = 0;        // bytes written or sent, RTP headers included
  uint64_t nSendErrors = 0;   // datagrams lost on the sending side
  tErrorKinds aSendErrorKinds;
  uint64_t nRefused = 0;      // ICMP errors the target sent back for datagrams that did leave
  tUtcTicks streamTime{};     // stream time since the stage started
  std::optional<cSrtCounters> srt;
  std::optional<cRistCounters> rist;
  std::vector<cPathCounters> aPaths;  // two paths: each one's own

  // "send errors 0" or "send errors 3 (Network is unreachable 3)", and any refusals.
  std::string ErrorText() const;
  // For a status line: "output 1200 packets (240 PSI, 0 null), 310 datagrams, send errors 0";
  // the datagrams and errors only for a network target, then what the transport tells.
  std::string StatusText(bool bNetwork) const;
  // "srt rtt 1.2 ms, retransmitted 0, dropped 0, 1 connected", the like for rist and each of two
  // paths; empty for a target that has none of these.
  std::string TransportText() const;

  // Adds n errors of a kind, keeping the kinds in the order first seen.
  static void AddErrorKind(tErrorKinds& aKinds, const std::string& sKind, uint64_t n);
};

}  // namespace Brenlow::Streamer::Tool
