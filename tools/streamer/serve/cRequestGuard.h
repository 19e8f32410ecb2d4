#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/streamer/serve/cBearerToken.h"

namespace Brenlow::Streamer::Tool::Serve {

// Which requests reach the API at all: only the service's own page and clients. A request must
// name the service in its Host header (a page of another site that a DNS name points here names
// that site); a request that changes anything must come from the service's own origin, carry
// the token when there is one, and send its body as JSON (which no page of another site can send
// without the browser asking first). Immutable but for the port; any thread.
class cRequestGuard {
public:
  // A host as a Host header or [service] hosts names it: the name in lower case (an IPv6
  // address in brackets) and the port when one is given.
  struct cHost {
    std::string sName;
    std::optional<uint16_t> nPort;
    bool operator==(const cHost&) const = default;
  };
  // NAME, NAME:PORT, an IPv4 address or [IPv6] with or without a port; nothing for anything else.
  static std::optional<cHost> parseHost(std::string_view sText);

  // What the guard reads of a request; empty texts for headers it lacks.
  struct cRequest {
    std::string_view sMethod;
    std::optional<std::string_view> sHost;  // nothing without a Host header
    std::string_view sOrigin;
    std::string_view sFetchSite;  // Sec-Fetch-Site
    std::string_view sContentType;
    std::string_view sContentLength;
    std::string_view sTransferEncoding;
    std::string_view sAuthorization;
    std::string_view sLocalAddress;  // the address the connection came to, as the socket has it
  };
  struct cRefusal {
    int nStatus = 0;
    std::string sReason;
  };

  // sListenHost as the configuration has it; aHosts the names of [service] hosts.
  cRequestGuard(std::string_view sListenHost, std::vector<cHost> aHosts, const cBearerToken& token);

  // The port the service listens on, once it is bound.
  void set_Port(uint16_t nPort) noexcept { m_nPort.store(nPort); }

  // Nothing for a request that may go on; else its status (400, 401, 403, 415 or 421) and reason.
  std::optional<cRefusal> Check(const cRequest& request) const;

  // GET and HEAD change nothing; every other method does.
  static bool changesState(std::string_view sMethod) noexcept;

private:
  bool admitsHost(const cHost& host, std::string_view sLocalAddress) const;

  std::optional<cHost> m_listenHost;  // nothing for a wildcard address
  std::vector<cHost> m_aHosts;
  const cBearerToken& m_token;
  std::atomic<uint16_t> m_nPort{0};
};

}  // namespace Brenlow::Streamer::Tool::Serve
