#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/streamer/common/cUniqueFd.h"

namespace Brenlow::Streamer::Tool::Serve {

// One client's connection to the API: its socket (non-blocking) and the bytes it sent that no
// request has taken yet. Owned by the connection reader while it waits for a whole request and
// by one HTTP thread while that thread answers it.
struct cHttpConnection {
  using tClock = std::chrono::steady_clock;

  explicit cHttpConnection(int nSocket) : socket(nSocket) {}

  cUniqueFd socket;
  std::string sBuffer;
  size_t nAnswered = 0;          // requests answered on it
  tClock::time_point deadline;   // of the request under way, the idle wait or the last reads
  tClock::time_point whole;      // by when the request under way must have come whole
  bool bRequestUnderWay = false; // a byte of the next request has come
  bool bContinueSent = false;    // "100 Continue" for the request under way
  bool bDraining = false;        // refused: what still comes is read and dropped until it ends
};

}  // namespace Brenlow::Streamer::Tool::Serve
