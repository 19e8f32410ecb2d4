/*
 * Splits an address text into host and port and joins the two again. Parsing drops the brackets of
 * an IPv6 address and formatting restores them, so the text survives a round trip.
 */
#include "tools/streamer/common/hostPort.h"

#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

cHostPort parseHostPort(std::string_view sText, uint16_t nMinPort, std::string_view sDefaultHost) {
  cHostPort hostPort;
  std::string_view sPort;
  // For "[::1]:80" the host is "::1" and the port text "80"; a bracketed host without a port is
  // refused, even with a default host.
  if (sText.starts_with('[')) {
    const size_t nClose = sText.find(']');
    if (nClose == std::string_view::npos || nClose + 1 >= sText.size() || sText[nClose + 1] != ':')
      throw std::invalid_argument("expected [IPv6]:PORT");
    hostPort.sHost = std::string(sText.substr(1, nClose - 1));
    sPort = sText.substr(nClose + 2);
  } else if (const size_t nColon = sText.rfind(':'); nColon != std::string_view::npos) {
    // The split is at the last colon, so an unbracketed "::1:80" reads as host "::1" and port 80.
    hostPort.sHost = std::string(sText.substr(0, nColon));
    sPort = sText.substr(nColon + 1);
  } else if (!sDefaultHost.empty()) {
    sPort = sText;
  } else {
    throw std::invalid_argument("expected HOST:PORT");
  }
  // Reached with no host by ":80", "[]:80" and a bare "80".
  if (hostPort.sHost.empty()) {
    if (sDefaultHost.empty()) throw std::invalid_argument("expected HOST:PORT (the host is missing)");
    hostPort.sHost = std::string(sDefaultHost);
  }
  const auto nPort = parseInteger<uint16_t>(sPort, nMinPort, 65535);
  if (!nPort) throw std::invalid_argument("the port must be a number from " + std::to_string(nMinPort) + " to 65535");
  hostPort.nPort = *nPort;
  return hostPort;
}

std::string hostPortText(const cHostPort& hostPort) {
  // A colon in the host marks an IPv6 address, whose own colons would otherwise run into the
  // port's.
  const bool bBrackets = hostPort.sHost.find(':') != std::string::npos;
  return (bBrackets ? "[" + hostPort.sHost + "]" : hostPort.sHost) + ":" + std::to_string(hostPort.nPort);
}

}  // namespace Brenlow::Streamer::Tool
