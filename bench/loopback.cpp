/*
 * Builds IPv4 loopback addresses and binds sockets to a port the kernel picks: it binds port 0,
 * then asks getsockname which port was given, so that callers need no fixed port.
 */
#include "bench/loopback.h"

#include <sys/socket.h>

namespace Brenlow::Streamer::Bench {

sockaddr_in loopbackAddress(uint16_t nPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(nPort);
  return address;
}

uint16_t bindToFreeLoopbackPort(int nSocket) {
  sockaddr_in address = loopbackAddress(0);
  if (::bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t nLength = sizeof address;
  if (::getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace Brenlow::Streamer::Bench
