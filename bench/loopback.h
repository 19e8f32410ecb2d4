#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace Brenlow::Streamer::Bench {

// 127.0.0.1:nPort.
sockaddr_in loopbackAddress(uint16_t nPort);

// Binds the socket to a free port of 127.0.0.1; the port, 0 when the bind failed.
uint16_t bindToFreeLoopbackPort(int nSocket);

}  // namespace Brenlow::Streamer::Bench
