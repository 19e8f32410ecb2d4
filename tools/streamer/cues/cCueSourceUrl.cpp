/*
 * Turns a cue source URL into its settings, or throws one error that quotes the URL with any
 * passphrase masked. The scheme is read first because it decides which options are allowed, then
 * the address, then the options one by one. Checks that combine several settings come last, so the
 * order of the options in the URL does not matter. Values are taken as written, with no
 * percent-decoding.
 */
#include "tools/streamer/cues/cCueSourceUrl.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

// The URL as the message may show it: a passphrase given in it is left out.
std::string redacted(std::string sUrl) {
  // Masks up to the next '&' or the end: "?passphrase=abc&mode=caller" becomes
  // "?passphrase=***&mode=caller". "passphrase_file=" does not match, so its path stays readable.
  for (size_t nAt = sUrl.find("passphrase="); nAt != std::string::npos; nAt = sUrl.find("passphrase=", nAt + 1)) {
    const size_t nValue = nAt + 11;
    const size_t nEnd = std::min(sUrl.find('&', nValue), sUrl.size());
    sUrl.replace(nValue, nEnd - nValue, "***");
  }
  return sUrl;
}

// Returns the error rather than throwing it, so that each caller's own throw shows where control
// leaves.
std::runtime_error badUrl(const std::string& sUrl, const std::string& sWhy) {
  return std::runtime_error("bad cues \"" + redacted(sUrl) + "\": " + sWhy);
}

// Both limits are allowed values and appear in the message: buffer=100 gives "buffer=100 is not a
// number from 4096 to 1073741824".
int32_t numberIn(const std::string& sUrl, std::string_view sName, std::string_view sValue, int32_t nMin, int32_t nMax) {
  const std::optional<int32_t> n = parseInteger<int32_t>(sValue, nMin, nMax);
  if (!n)
    throw badUrl(sUrl, std::string(sName) + "=" + std::string(sValue) + " is not a number from " + std::to_string(nMin) +
                           " to " + std::to_string(nMax));
  return *n;
}

void parseHostPort(const std::string& sUrl, std::string_view sText, cCueSourceUrl& url) {
  if (sText.starts_with('@')) sText.remove_prefix(1);
  if (!sText.starts_with('[')) {
    const size_t nColon = sText.rfind(':');
    if (nColon == std::string_view::npos) throw badUrl(sUrl, "expected ADDRESS:PORT or :PORT");
    // The last colon parts host from port, so another before it means a bare IPv6 address:
    // "::1:6000" leaves "::1" and is refused, as it could be read more than one way. ":6000"
    // leaves an empty host and passes.
    if (sText.substr(0, nColon).find(':') != std::string_view::npos)
      throw badUrl(sUrl, "an IPv6 address goes in brackets: [ADDRESS]:PORT");
  }
  // ":PORT" is any address, which the common reading gives as a port alone with a default host.
  const bool bAnyAddress = sText.starts_with(':');
  try {
    // Tool:: is needed, as the function of the same name in this namespace hides the shared one.
    // The "*" only satisfies that parser; the URL keeps an empty host for any address.
    const cHostPort hostPort = Tool::parseHostPort(bAnyAddress ? sText.substr(1) : sText, 1, bAnyAddress ? "*" : "");
    url.sHost = bAnyAddress ? std::string() : hostPort.sHost;
    url.nPort = hostPort.nPort;
  } catch (const std::invalid_argument& error) {
    // Rethrown as the error Parse promises, with the whole URL in front of the parser's reason.
    throw badUrl(sUrl, "\"" + std::string(sText) + "\": " + error.what());
  }
}

// Needs url.eType set already. An option of the other scheme family, such as latency on udp, ends
// as unknown. An option given twice keeps its last value.
void parseOption(const std::string& sUrl, std::string_view sOption, cCueSourceUrl& url, bool& bModeGiven) {
  // Only the first '=' splits, so "streamid=a=b" has the value "a=b". Without any '=', nEquals + 1
  // would wrap to 0 and take the whole text as the value, hence the test below.
  const size_t nEquals = sOption.find('=');
  const std::string_view sName = sOption.substr(0, nEquals);
  const std::string_view sValue = nEquals == std::string_view::npos ? std::string_view() : sOption.substr(nEquals + 1);
  if (nEquals == std::string_view::npos || sValue.empty())
    throw badUrl(sUrl, "option \"" + std::string(sOption) + "\" has no value");
  const bool bSrt = url.eType == cCueSourceUrl::eKind::eSrt;
  if (sName == "program") {
    url.nProgram = static_cast<uint16_t>(numberIn(sUrl, sName, sValue, 1, 65535));
  } else if (!bSrt && sName == "iface") {
    url.sInterface = std::string(sValue);
  } else if (!bSrt && sName == "source") {
    url.sSource = std::string(sValue);
  } else if (!bSrt && sName == "buffer") {
    url.nBufferBytes = numberIn(sUrl, sName, sValue, 4096, 1 << 30);
  } else if (bSrt && sName == "mode") {
    if (sValue == "caller")
      url.eMode = cCueSourceUrl::eSrtMode::eCaller;
    else if (sValue == "listener")
      url.eMode = cCueSourceUrl::eSrtMode::eListener;
    else
      throw badUrl(sUrl, "mode=" + std::string(sValue) + " is not caller or listener");
    // eMode starts as eCaller, so its value alone cannot tell a given mode from the default.
    bModeGiven = true;
  } else if (bSrt && sName == "latency") {
    url.nLatencyMs = numberIn(sUrl, sName, sValue, 0, 60'000);
  } else if (bSrt && sName == "passphrase_file") {
    url.sPassphraseFile = std::string(sValue);
  } else if (bSrt && sName == "passphrase") {
    throw badUrl(sUrl, "passphrase= would show the secret in the configuration and the log; use passphrase_file=PATH "
                       "or STREAMER_SRT_PASSPHRASE");
  } else if (bSrt && sName == "pbkeylen") {
    const int32_t n = numberIn(sUrl, sName, sValue, 16, 32);
    // The range lets 20 through, so the three allowed lengths are checked by themselves.
    if (n != 16 && n != 24 && n != 32) throw badUrl(sUrl, "pbkeylen=" + std::string(sValue) + " is not 16, 24 or 32");
    url.nKeyLength = n;
  } else if (bSrt && sName == "streamid") {
    url.sStreamId = std::string(sValue);
  } else {
    throw badUrl(sUrl, "unknown option \"" + std::string(sName) + "\" (expected " +
                           (bSrt ? "mode, latency, passphrase_file, pbkeylen, streamid or program"
                                 : "iface, source, buffer or program") +
                           ")");
  }
}

}  // namespace

cCueSourceUrl cCueSourceUrl::Parse(const std::string& sUrl) {
  cCueSourceUrl url;
  url.sText = sUrl;
  const std::string_view sText(sUrl);
  const size_t nScheme = sText.find("://");
  if (nScheme == std::string_view::npos) throw badUrl(sUrl, "expected udp://, rtp:// or srt://");
  const std::string_view sScheme = sText.substr(0, nScheme);
  if (sScheme == "udp")
    url.eType = eKind::eUdp;
  else if (sScheme == "rtp")
    url.eType = eKind::eRtp;
  else if (sScheme == "srt")
    url.eType = eKind::eSrt;
  else
    throw badUrl(sUrl, "unknown scheme \"" + std::string(sScheme) + "\" (expected udp, rtp or srt)");
  const std::string_view sRest = sText.substr(nScheme + 3);
  const size_t nQuery = sRest.find('?');
  // Without a '?' nQuery is npos and the whole rest is the address.
  parseHostPort(sUrl, sRest.substr(0, nQuery), url);
  bool bModeGiven = false;
  if (nQuery != std::string_view::npos) {
    std::string_view sQuery = sRest.substr(nQuery + 1);
    while (!sQuery.empty()) {
      const size_t nAmp = sQuery.find('&');
      // Empty pieces are skipped, so "a=1&&b=2&" reads as two options.
      if (const std::string_view sOption = sQuery.substr(0, nAmp); !sOption.empty())
        parseOption(sUrl, sOption, url, bModeGiven);
      sQuery = nAmp == std::string_view::npos ? std::string_view() : sQuery.substr(nAmp + 1);
    }
  }
  if (url.eType == eKind::eSrt) {
    // As srt-live-transmit takes it: a host to call, or none to listen on every address.
    if (!bModeGiven) url.eMode = url.sHost.empty() ? eSrtMode::eListener : eSrtMode::eCaller;
    // Reached with an explicit mode=caller only, since a missing host otherwise chose listener
    // above.
    if (url.eMode == eSrtMode::eCaller && url.sHost.empty()) throw badUrl(sUrl, "mode=caller needs a host to call");
  }
  // sSource can be set only for udp and rtp, so SRT URLs pass.
  if (url.sSource && url.sHost.empty()) throw badUrl(sUrl, "source= needs a multicast group to join");
  return url;
}

}  // namespace Brenlow::Streamer::Tool::Cues
