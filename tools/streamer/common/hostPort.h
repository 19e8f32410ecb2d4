#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// A host (a name or a numeric address, IPv6 without its brackets) and a port.
struct cHostPort {
  std::string sHost;
  uint16_t nPort = 0;
};

// HOST:PORT or [IPv6]:PORT; also :PORT and PORT where a default host is given. nMinPort is 1
// for a destination and 0 for an address to listen on, where 0 lets the system choose.
// std::invalid_argument with what is wrong, for the caller to put after the value's name.
cHostPort parseHostPort(std::string_view sText, uint16_t nMinPort, std::string_view sDefaultHost = {});

// "HOST:PORT", "[IPv6]:PORT": the form parseHostPort reads.
std::string hostPortText(const cHostPort& hostPort);

}  // namespace Brenlow::Streamer::Tool
