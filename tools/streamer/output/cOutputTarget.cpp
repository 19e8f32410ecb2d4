/*
 * Turns the text of an output target into a cOutputTarget, purely by splitting the string: no file
 * is opened and no host is looked up here. The text is first sorted into standard output, a file
 * path or a network URL, and only a URL goes on through host and port and then its query options,
 * one at a time. Every rejection is thrown through one helper that quotes the whole target, so the
 * user sees which argument was wrong.
 */
#include "tools/streamer/output/cOutputTarget.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Brenlow::Streamer::Tool {

namespace {

std::runtime_error badTarget(const std::string& sTarget, const std::string& sWhy) {
  return std::runtime_error("bad output \"" + sTarget + "\": " + sWhy);
}

// The end pointer has to reach the end of the value, so "12x" is refused rather than read as 12.
// Text too large for 32 bits comes back as an error from from_chars, and a negative number parses
// but then falls to the range check.
int32_t numberIn(const std::string& sTarget, std::string_view sName, std::string_view sValue, int32_t nMin, int32_t nMax) {
  int32_t n = 0;
  const auto [pEnd, error] = std::from_chars(sValue.data(), sValue.data() + sValue.size(), n);
  if (sValue.empty() || error != std::errc() || pEnd != sValue.data() + sValue.size() || n < nMin || n > nMax)
    throw badTarget(sTarget, std::string(sName) + "=" + std::string(sValue) + " is not a number from " +
                                 std::to_string(nMin) + " to " + std::to_string(nMax));
  return n;
}

// HOST:PORT, [IPv6]:PORT, :PORT or PORT; the last two on the loopback address.
void parseHostPort(const std::string& sTarget, std::string_view sText, cOutputTarget& target) {
  std::string_view sPort;
  if (sText.starts_with('[')) {
    const size_t nClose = sText.find(']');
    // The bound is tested before the character after the bracket is read, so "[::1]" alone is an
    // error and not a read past the end. For "[::1]:5000" the bracket is at 4, the host is the 3
    // characters from 1, and the port starts at 6.
    if (nClose == std::string_view::npos || nClose + 1 >= sText.size() || sText[nClose + 1] != ':')
      throw badTarget(sTarget, "expected [IPv6]:PORT");
    target.sHost = std::string(sText.substr(1, nClose - 1));
    sPort = sText.substr(nClose + 2);
  } else if (const size_t nColon = sText.rfind(':'); nColon != std::string_view::npos) {
    target.sHost = std::string(sText.substr(0, nColon));
    sPort = sText.substr(nColon + 1);
  } else {
    sPort = sText;
  }
  // Reached with an empty host by "5000", ":5000" and "[]:5000" alike.
  if (target.sHost.empty()) target.sHost = "127.0.0.1";
  // Parsed into 32 bits so that 70000 is seen and refused; the cast to uint16_t below would
  // otherwise wrap it to 4464.
  int32_t nPort = 0;
  const auto [pEnd, error] = std::from_chars(sPort.data(), sPort.data() + sPort.size(), nPort);
  if (sPort.empty() || error != std::errc() || pEnd != sPort.data() + sPort.size() || nPort < 1 || nPort > 65535)
    throw badTarget(sTarget, "the port must be a number from 1 to 65535");
  target.nPort = static_cast<uint16_t>(nPort);
}

void parseOption(const std::string& sTarget, std::string_view sOption, cOutputTarget& target) {
  // Splits at the first '=', so a value may itself contain one. An option given twice keeps its
  // last value, and one not given leaves its optional empty, which differs from an explicit 0.
  const size_t nEquals = sOption.find('=');
  const std::string_view sName = sOption.substr(0, nEquals);
  const std::string_view sValue = nEquals == std::string_view::npos ? std::string_view() : sOption.substr(nEquals + 1);
  if (nEquals == std::string_view::npos || sValue.empty())
    throw badTarget(sTarget, "option \"" + std::string(sOption) + "\" has no value");
  if (sName == "ttl") {
    target.nTtl = numberIn(sTarget, sName, sValue, 0, 255);
  } else if (sName == "tos") {
    target.nTos = numberIn(sTarget, sName, sValue, 0, 255);
  } else if (sName == "pkts") {
    target.nPacketsPerDatagram = numberIn(sTarget, sName, sValue, 1, cOutputTarget::smk_nMaxPacketsPerDatagram);
  } else if (sName == "iface") {
    target.sInterface = std::string(sValue);
  } else if (sName == "localaddr") {
    target.sLocalAddress = std::string(sValue);
  } else {
    throw badTarget(sTarget, "unknown option \"" + std::string(sName) + "\" (expected ttl, iface, localaddr, tos or pkts)");
  }
}

}  // namespace

cOutputTarget cOutputTarget::Parse(const std::string& sTarget) {
  cOutputTarget target;
  if (sTarget.empty()) throw badTarget(sTarget, "no file or URL");
  // Tested before everything else, so a file really named "-" has to be written as "file:-" or
  // "./-".
  if (sTarget == "-") {
    target.eType = eKind::eStdout;
    return target;
  }
  const std::string_view sText(sTarget);
  const size_t nScheme = sText.find("://");
  if (sText.starts_with("file:") && nScheme == std::string_view::npos) {
    target.sPath = sTarget.substr(5);
    if (target.sPath.empty()) throw badTarget(sTarget, "no file name after file:");
    return target;
  }
  if (nScheme == std::string_view::npos) {
    target.sPath = sTarget;
    return target;
  }
  const std::string_view sScheme = sText.substr(0, nScheme);
  if (sScheme == "udp")
    target.eType = eKind::eUdp;
  else if (sScheme == "rtp")
    target.eType = eKind::eRtp;
  else if (sScheme == "file") {
    target.sPath = sTarget.substr(7);
    if (target.sPath.empty()) throw badTarget(sTarget, "no file name after file://");
    return target;
  } else
    throw badTarget(sTarget, "unknown scheme \"" + std::string(sScheme) + "\" (expected udp, rtp or a file)");
  std::string_view sRest = sText.substr(nScheme + 3);
  // Only network targets are split at '?'; in a file path it stays part of the name.
  const size_t nQuery = sRest.find('?');
  parseHostPort(sTarget, sRest.substr(0, nQuery), target);
  if (nQuery != std::string_view::npos) {
    std::string_view sQuery = sRest.substr(nQuery + 1);
    while (!sQuery.empty()) {
      // For "ttl=4&&tos=8" this yields "ttl=4", an empty piece that is skipped, then "tos=8"; a
      // trailing '&' is harmless for the same reason.
      const size_t nAmp = sQuery.find('&');
      if (const std::string_view sOption = sQuery.substr(0, nAmp); !sOption.empty()) parseOption(sTarget, sOption, target);
      sQuery = nAmp == std::string_view::npos ? std::string_view() : sQuery.substr(nAmp + 1);
    }
  }
  return target;
}

}  // namespace Brenlow::Streamer::Tool
