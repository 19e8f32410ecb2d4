#include "tools/streamer/serve/cRequestGuard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

constexpr uint16_t kDefaultHttpPort = 80;

std::string lowerCase(std::string_view sText) {
  std::string sLower(sText);
  std::transform(sLower.begin(), sLower.end(), sLower.begin(), [](unsigned char c) { return std::tolower(c); });
  return sLower;
}

std::string_view trimmed(std::string_view sText) {
  const size_t nStart = sText.find_first_not_of(" \t");
  if (nStart == std::string_view::npos) return {};
  return sText.substr(nStart, sText.find_last_not_of(" \t") - nStart + 1);
}

bool isIpv6(const std::string& sAddress) {
  in6_addr address{};
  return inet_pton(AF_INET6, sAddress.c_str(), &address) == 1;
}

// A DNS name or an IPv4 address: labels of letters, digits and "-", with dots between.
bool isHostName(std::string_view sName) {
  if (sName.empty() || sName.size() > 253 || sName.front() == '.' || sName.back() == '.') return false;
  size_t nLabel = 0;
  for (const char c : sName) {
    if (c == '.') {
      if (nLabel == 0) return false;
      nLabel = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (++nLabel > 63) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The address a connection came to in the form a Host header gives it: an IPv4 address of a
// dual-stack socket without its ::ffff: prefix, an IPv6 address in brackets.
std::string hostFormOf(std::string_view sAddress) {
  std::string sHost = lowerCase(sAddress);
  if (sHost.starts_with("::ffff:") && sHost.find('.') != std::string::npos) return sHost.substr(7);
  if (sHost.find(':') != std::string::npos) return "[" + sHost + "]";
  return sHost;
}

bool isLoopback(const std::string& sHostForm) { return sHostForm.starts_with("127.") || sHostForm == "[::1]"; }

// The media type of a Content-Type, without its parameters, in lower case.
std::string mediaType(std::string_view sContentType) {
  return lowerCase(trimmed(sContentType.substr(0, sContentType.find(';'))));
}

}  // namespace

std::optional<cRequestGuard::cHost> cRequestGuard::parseHost(std::string_view sText) {
  cHost host;
  std::string_view sPort;
  if (sText.starts_with('[')) {
    const size_t nClose = sText.find(']');
    if (nClose == std::string_view::npos) return std::nullopt;
    host.sName = lowerCase(sText.substr(0, nClose + 1));
    if (!isIpv6(host.sName.substr(1, host.sName.size() - 2))) return std::nullopt;
    const std::string_view sRest = sText.substr(nClose + 1);
    if (!sRest.empty()) {
      if (sRest.front() != ':') return std::nullopt;
      sPort = sRest.substr(1);
      if (sPort.empty()) return std::nullopt;
    }
  } else {
    const size_t nColon = sText.find(':');
    host.sName = lowerCase(sText.substr(0, nColon));
    if (!isHostName(host.sName)) return std::nullopt;
    if (nColon != std::string_view::npos) {
      sPort = sText.substr(nColon + 1);
      if (sPort.empty()) return std::nullopt;
    }
  }
  if (!sPort.empty()) {
    const std::optional<uint16_t> nPort = parseInteger<uint16_t>(sPort, 1, 65535);
    if (!nPort) return std::nullopt;
    host.nPort = nPort;
  }
  return host;
}

cRequestGuard::cRequestGuard(std::string_view sListenHost, std::vector<cHost> aHosts, const cBearerToken& token)
    : m_aHosts(std::move(aHosts)), m_token(token) {
  // The configuration writes an IPv6 address without brackets.
  const std::string sHost = hostFormOf(sListenHost);
  if (sHost != "0.0.0.0" && sHost != "[::]" && !sHost.empty()) m_listenHost = cHost{sHost, std::nullopt};
}

bool cRequestGuard::changesState(std::string_view sMethod) noexcept { return sMethod != "GET" && sMethod != "HEAD"; }

bool cRequestGuard::admitsHost(const cHost& host, std::string_view sLocalAddress) const {
  const uint16_t nPort = host.nPort.value_or(kDefaultHttpPort);
  for (const cHost& allowed : m_aHosts)
    if (allowed.sName == host.sName && nPort == allowed.nPort.value_or(m_nPort.load())) return true;
  if (nPort != m_nPort.load()) return false;
  // The address the request came to, whatever the listener's: a page can name an address only
  // by being served from it.
  const std::string sLocal = hostFormOf(sLocalAddress);
  if (host.sName == "localhost" || host.sName == sLocal) return true;
  if (m_listenHost && host.sName == m_listenHost->sName) return true;
  return isLoopback(sLocal) && (host.sName == "127.0.0.1" || host.sName == "[::1]");
}

std::optional<cRequestGuard::cRefusal> cRequestGuard::Check(const cRequest& request) const {
  if (!request.sHost) return cRefusal{400, "the request has no Host header"};
  const std::optional<cHost> host = parseHost(*request.sHost);
  if (!host || !admitsHost(*host, request.sLocalAddress))
    return cRefusal{421, "this service does not answer to the host \"" + std::string(*request.sHost) +
                             "\" (a name it should answer to goes into [service] hosts)"};
  if (!changesState(request.sMethod)) return std::nullopt;

  // Same origin: the scheme, host and port the request came to, as a browser writes it.
  const uint16_t nPort = host->nPort.value_or(kDefaultHttpPort);
  const std::string sOwnOrigin =
      "http://" + host->sName + (nPort == kDefaultHttpPort ? "" : ":" + std::to_string(nPort));
  if (!request.sOrigin.empty()) {
    if (lowerCase(request.sOrigin) != sOwnOrigin)
      return cRefusal{403, "a request from another origin (" + std::string(request.sOrigin) + ") may change nothing"};
  } else if (!request.sFetchSite.empty() && request.sFetchSite != "same-origin" && request.sFetchSite != "none") {
    return cRefusal{403, "a request from another site (Sec-Fetch-Site: " + std::string(request.sFetchSite) +
                             ") may change nothing"};
  }
  if (!m_token.Admits(request.sAuthorization)) return cRefusal{401, "a valid bearer token is needed"};

  // A body comes with its length or in chunks; whatever comes must be JSON, and so must what a
  // request says it sends.
  const bool bHasBody =
      !request.sTransferEncoding.empty() || (!request.sContentLength.empty() && request.sContentLength != "0");
  if ((bHasBody || !request.sContentType.empty()) && mediaType(request.sContentType) != "application/json")
    return cRefusal{415, "the body must be JSON, sent with \"Content-Type: application/json\" (curl --json '{}')"};
  return std::nullopt;
}

}  // namespace Brenlow::Streamer::Tool::Serve
