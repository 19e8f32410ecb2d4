#include "tools/streamer/output/cOutputTarget.h"

#include <stdexcept>
#include <string_view>

#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

namespace {

std::runtime_error badTarget(const std::string& sTarget, const std::string& sWhy) {
  return std::runtime_error("bad output \"" + sTarget + "\": " + sWhy);
}

int32_t numberIn(const std::string& sTarget, std::string_view sName, std::string_view sValue, int32_t nMin, int32_t nMax) {
  const std::optional<int32_t> n = parseInteger(sValue, nMin, nMax);
  if (!n)
    throw badTarget(sTarget, std::string(sName) + "=" + std::string(sValue) + " is not a number from " +
                                 std::to_string(nMin) + " to " + std::to_string(nMax));
  return *n;
}

void parseOption(const std::string& sTarget, std::string_view sOption, cOutputTarget& target) {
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
  const size_t nQuery = sRest.find('?');
  try {
    // :PORT and PORT send to this machine, as --udp PORT does.
    const cHostPort hostPort = parseHostPort(sRest.substr(0, nQuery), 1, "127.0.0.1");
    target.sHost = hostPort.sHost;
    target.nPort = hostPort.nPort;
  } catch (const std::invalid_argument& error) {
    throw badTarget(sTarget, error.what());
  }
  if (nQuery != std::string_view::npos) {
    target.sQuery = std::string(sRest.substr(nQuery + 1));
    std::string_view sQuery = sRest.substr(nQuery + 1);
    while (!sQuery.empty()) {
      const size_t nAmp = sQuery.find('&');
      if (const std::string_view sOption = sQuery.substr(0, nAmp); !sOption.empty()) parseOption(sTarget, sOption, target);
      sQuery = nAmp == std::string_view::npos ? std::string_view() : sQuery.substr(nAmp + 1);
    }
  }
  return target;
}

std::string cOutputTarget::Describe() const {
  switch (eType) {
    case eKind::eStdout: return "standard output";
    case eKind::eFile: return sPath;
    case eKind::eUdp:
    case eKind::eRtp: break;
  }
  return std::string(eType == eKind::eRtp ? "rtp://" : "udp://") + hostPortText({sHost, nPort}) +
         (sQuery.empty() ? "" : "?" + sQuery);
}

}  // namespace Brenlow::Streamer::Tool
