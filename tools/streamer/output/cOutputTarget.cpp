/*
 * Turns the text of an output target into a cOutputTarget and back into text for status lines.
 * Parse settles the kind first: standard output and files return at once, while a network URL has
 * its query split at '&' and each piece handed to parseOption, which checks the name against the
 * scheme's list and stores the value. The host and port are read only after the options, because
 * an SRT listener has a different default address. Rules that tie options to the SRT mode come
 * last. Errors raised here are built by badTarget, which quotes the target through Shown.
 */
#include "tools/streamer/output/cOutputTarget.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool {

namespace {

using eKind = cOutputTarget::eKind;

// The target is quoted through Shown, so a passphrase= value in a URL's query is masked. sWhy is
// added as it stands, so callers must keep a secret out of it.
std::runtime_error badTarget(const std::string& sTarget, const std::string& sWhy) {
  return std::runtime_error("bad output \"" + cOutputTarget::Shown(sTarget) + "\": " + sWhy);
}

int32_t numberIn(const std::string& sTarget, std::string_view sName, std::string_view sValue, int32_t nMin, int32_t nMax) {
  const std::optional<int32_t> n = parseInteger(sValue, nMin, nMax);
  if (!n)
    throw badTarget(sTarget, std::string(sName) + "=" + std::string(sValue) + " is not a number from " +
                                 std::to_string(nMin) + " to " + std::to_string(nMax));
  return *n;
}

// %XX escapes, so that a stream ID or a path may hold '&', '?' or '#'.
std::string decoded(const std::string& sTarget, std::string_view sName, std::string_view sValue) {
  std::string sText;
  // "%26" gives 2 * 16 + 6 = 38, the code of '&'. Only %XX is translated; a '+' stays a '+'.
  for (size_t i = 0; i < sValue.size(); ++i) {
    if (sValue[i] != '%') {
      sText += sValue[i];
      continue;
    }
    int nValue = 0;
    for (size_t k = 1; k <= 2; ++k) {
      // Past the end the character reads as '\0', which is no hex digit, so a value ending in "%"
      // or "%4" is refused rather than read out of bounds.
      const char c = i + k < sValue.size() ? sValue[i + k] : '\0';
      const int nDigit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (nDigit < 0) throw badTarget(sTarget, std::string(sName) + "= has a % that is not followed by two hex digits");
      nValue = nValue * 16 + nDigit;
    }
    sText += static_cast<char>(nValue);
    // Steps over the two digits; the loop's own ++i steps over the '%'.
    i += 2;
  }
  return sText;
}

// The options each scheme takes, for the message that names an unknown one.
std::string_view expectedOptions(eKind eType) {
  switch (eType) {
    case eKind::eSrt: return "mode, latency, passphrase_file, pbkeylen, streamid, localport, localaddr, ttl, tos or pkts";
    case eKind::eRist: return "profile, buffer or pkts";
    default: return "ttl, iface, localaddr, tos or pkts";
  }
}

// These lists decide which names reach the chain in parseOption, so a new option needs an entry
// here, a branch there and a mention in expectedOptions. A name listed here without a branch would
// be accepted and ignored. The default case serves udp and rtp, since Parse returns files and
// standard output before it reads options.
bool takes(eKind eType, std::string_view sName) {
  static constexpr std::array<std::string_view, 5> kDatagram{"ttl", "iface", "localaddr", "tos", "pkts"};
  static constexpr std::array<std::string_view, 10> kSrt{"mode",      "latency",   "passphrase_file", "pbkeylen", "streamid",
                                                         "localport", "localaddr", "ttl",             "tos",      "pkts"};
  static constexpr std::array<std::string_view, 3> kRist{"profile", "buffer", "pkts"};
  const auto in = [&](const auto& aNames) { return std::find(aNames.begin(), aNames.end(), sName) != aNames.end(); };
  switch (eType) {
    case eKind::eSrt: return in(kSrt);
    case eKind::eRist: return in(kRist);
    default: return in(kDatagram);
  }
}

// Stores one non-empty piece of the query in target, whose eType must be set already, since it
// picks the accepted names. The name is checked before the value, so an unknown name is reported
// as such even when its value is absent too. An option given twice keeps its last value.
void parseOption(const std::string& sTarget, std::string_view sOption, cOutputTarget& target) {
  // Only the first '=' splits, so streamid=a=b has the value "a=b". Without one, substr(0, npos)
  // makes the whole piece the name.
  const size_t nEquals = sOption.find('=');
  const std::string_view sName = sOption.substr(0, nEquals);
  const std::string_view sValue = nEquals == std::string_view::npos ? std::string_view() : sOption.substr(nEquals + 1);
  // Tested before takes(), which would refuse the name too, but without telling how to give the
  // passphrase.
  if (target.eType == eKind::eSrt && sName == "passphrase")
    throw badTarget(sTarget,
                    "passphrase= is refused in a URL, which is shown and logged; name a file whose first line it is "
                    "with passphrase_file=PATH, or set STREAMER_SRT_PASSPHRASE");
  if (!takes(target.eType, sName))
    throw badTarget(sTarget, "unknown option \"" + std::string(sName) + "\" (expected " + std::string(expectedOptions(target.eType)) + ")");
  if (nEquals == std::string_view::npos || sValue.empty())
    throw badTarget(sTarget, "option \"" + std::string(sOption) + "\" has no value");
  if (sName == "ttl") {
    target.nTtl = numberIn(sTarget, sName, sValue, 0, 255);
  } else if (sName == "tos") {
    target.nTos = numberIn(sTarget, sName, sValue, 0, 255);
  } else if (sName == "pkts") {
    if (target.eType == eKind::eSrt || target.eType == eKind::eRist) {
      // Read against the wider datagram limit first, to tell two errors apart: pkts=10 would do
      // for UDP and gets the payload message (7 * 188 = 1316 bytes), while pkts=400 falls through
      // to numberIn and its plain range of 1 to 7.
      const std::optional<int32_t> n = parseInteger<int32_t>(sValue, 1, cOutputTarget::smk_nMaxPacketsPerDatagram);
      if (n && *n > cOutputTarget::smk_nMaxLivePackets)
        throw badTarget(sTarget, "pkts=" + std::string(sValue) + " is over " +
                                     (target.eType == eKind::eSrt ? "SRT live mode's payload limit" : "the RIST payload limit") +
                                     " of " + std::to_string(cOutputTarget::smk_nMaxLivePayload) + " bytes (at most " +
                                     std::to_string(cOutputTarget::smk_nMaxLivePackets) + " packets a datagram)");
      target.nPacketsPerDatagram = numberIn(sTarget, sName, sValue, 1, cOutputTarget::smk_nMaxLivePackets);
    } else {
      target.nPacketsPerDatagram = numberIn(sTarget, sName, sValue, 1, cOutputTarget::smk_nMaxPacketsPerDatagram);
    }
  } else if (sName == "iface") {
    // iface and localaddr are stored as given, with no %XX decoding and no check of their form.
    target.sInterface = std::string(sValue);
  } else if (sName == "localaddr") {
    target.sLocalAddress = std::string(sValue);
  } else if (sName == "mode") {
    if (sValue == "caller")
      target.eMode = cOutputTarget::eSrtMode::eCaller;
    else if (sValue == "listener")
      target.eMode = cOutputTarget::eSrtMode::eListener;
    else if (sValue == "rendezvous")
      target.eMode = cOutputTarget::eSrtMode::eRendezvous;
    else
      throw badTarget(sTarget, "mode=" + std::string(sValue) + " is not caller, listener or rendezvous");
  } else if (sName == "latency") {
    target.nLatencyMs = numberIn(sTarget, sName, sValue, 0, 60'000);
  } else if (sName == "passphrase_file") {
    target.sPassphraseFile = decoded(sTarget, sName, sValue);
  } else if (sName == "pbkeylen") {
    // The range alone is not enough: 20 passes it and is refused by the next test.
    const int32_t nLength = numberIn(sTarget, sName, sValue, 16, 32);
    if (nLength != 16 && nLength != 24 && nLength != 32) throw badTarget(sTarget, "pbkeylen=" + std::string(sValue) + " is not 16, 24 or 32");
    target.nKeyLength = nLength;
  } else if (sName == "streamid") {
    target.sStreamId = decoded(sTarget, sName, sValue);
    // The length is that of the decoded text, so "%26" counts as one byte, not three.
    if (target.sStreamId->size() > 512) throw badTarget(sTarget, "streamid= is longer than SRT's 512 bytes");
  } else if (sName == "localport") {
    // The upper bound keeps the cast to uint16_t from losing bits.
    target.nLocalPort = static_cast<uint16_t>(numberIn(sTarget, sName, sValue, 1, 65535));
  } else if (sName == "profile") {
    if (sValue == "simple")
      target.eProfile = cOutputTarget::eRistProfile::eSimple;
    else if (sValue == "main")
      target.eProfile = cOutputTarget::eRistProfile::eMain;
    else
      throw badTarget(sTarget, "profile=" + std::string(sValue) + " is not simple or main");
  } else if (sName == "buffer") {
    target.nBufferMs = numberIn(sTarget, sName, sValue, 1, 30'000);
  }
}

}  // namespace

std::string cOutputTarget::Shown(std::string_view sTarget) {
  const size_t nQuery = sTarget.find('?');
  // A '?' in a plain path belongs to the file name, so only text with "://" is taken to have a
  // query.
  if (sTarget.find("://") == std::string_view::npos || nQuery == std::string_view::npos) return std::string(sTarget);
  std::string sShown(sTarget.substr(0, nQuery + 1));
  std::string_view sQuery = sTarget.substr(nQuery + 1);
  bool bFirst = true;
  while (true) {
    const size_t nAmp = sQuery.find('&');
    const std::string_view sOption = sQuery.substr(0, nAmp);
    if (!bFirst) sShown += '&';
    bFirst = false;
    // The '=' is part of the test, so passphrase_file=, which holds only a path, stays readable.
    const bool bSecret = sOption.starts_with("passphrase=");
    sShown += bSecret ? std::string("passphrase=***") : std::string(sOption);
    if (nAmp == std::string_view::npos) break;
    sQuery = sQuery.substr(nAmp + 1);
  }
  return sShown;
}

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
  else if (sScheme == "srt")
    target.eType = eKind::eSrt;
  else if (sScheme == "rist")
    target.eType = eKind::eRist;
  else if (sScheme == "file") {
    target.sPath = sTarget.substr(7);
    if (target.sPath.empty()) throw badTarget(sTarget, "no file name after file://");
    return target;
  } else
    throw badTarget(sTarget, "unknown scheme \"" + std::string(sScheme) + "\" (expected udp, rtp, srt, rist or a file)");
  std::string_view sRest = sText.substr(nScheme + 3);
  const size_t nQuery = sRest.find('?');
  if (nQuery != std::string_view::npos) {
    // Kept undecoded for Describe, which puts it back after the host and port.
    target.sQuery = std::string(sRest.substr(nQuery + 1));
    std::string_view sQuery = sRest.substr(nQuery + 1);
    while (!sQuery.empty()) {
      const size_t nAmp = sQuery.find('&');
      // Empty pieces are passed over, so "ttl=4&&tos=8" and a trailing '&' are accepted.
      if (const std::string_view sOption = sQuery.substr(0, nAmp); !sOption.empty()) parseOption(sTarget, sOption, target);
      sQuery = nAmp == std::string_view::npos ? std::string_view() : sQuery.substr(nAmp + 1);
    }
  }
  // :PORT and PORT send to this machine, as --udp PORT does; an SRT listener so given listens on
  // every address, as a head-end that pulls the stream needs.
  const bool bListener = target.eType == eKind::eSrt && target.eMode == eSrtMode::eListener;
  try {
    const cHostPort hostPort = parseHostPort(sRest.substr(0, nQuery), 1, bListener ? "0.0.0.0" : "127.0.0.1");
    target.sHost = hostPort.sHost;
    target.nPort = hostPort.nPort;
  } catch (const std::invalid_argument& error) {
    throw badTarget(sTarget, error.what());
  }
  // Checked once the options are all in, so that their order does not matter:
  // "localport=5000&mode=rendezvous" passes just as the reverse does.
  if (target.eType == eKind::eSrt) {
    if (target.nLocalPort && target.eMode != eSrtMode::eRendezvous)
      throw badTarget(sTarget, "localport= applies to mode=rendezvous only");
    if (target.sStreamId && target.eMode == eSrtMode::eListener)
      throw badTarget(sTarget, "streamid= does not apply to a listener: its callers name the stream they want");
    if (target.sLocalAddress && target.eMode == eSrtMode::eListener)
      throw badTarget(sTarget, "localaddr= does not apply to a listener: HOST is the address it listens on");
  }
  return target;
}

std::string cOutputTarget::Describe() const {
  const char* sScheme = "udp://";
  switch (eType) {
    case eKind::eStdout: return "standard output";
    case eKind::eFile: return sPath;
    case eKind::eUdp: break;
    case eKind::eRtp: sScheme = "rtp://"; break;
    case eKind::eSrt: sScheme = "srt://"; break;
    case eKind::eRist: sScheme = "rist://"; break;
  }
  const std::string sHostPort = sHost.empty() ? ":" + std::to_string(nPort) : hostPortText({sHost, nPort});
  return Shown(sScheme + sHostPort + (sQuery.empty() ? "" : "?" + sQuery));
}

}  // namespace Brenlow::Streamer::Tool
