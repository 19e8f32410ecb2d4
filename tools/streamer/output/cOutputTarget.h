#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Brenlow::Streamer::Tool {

// An output target as parsed from its text; std::runtime_error with one line naming the value
// at fault for anything that is not one.
struct cOutputTarget {
  enum class eKind { eFile, eStdout, eUdp, eRtp };

  eKind eType = eKind::eFile;
  std::string sPath;        // eFile
  std::string sHost;        // eUdp, eRtp: a name or a numeric address, without brackets
  uint16_t nPort = 0;
  std::optional<int32_t> nTtl;
  std::optional<std::string> sInterface;     // multicast interface
  std::optional<std::string> sLocalAddress;  // source address to bind
  std::optional<int32_t> nTos;
  std::optional<int32_t> nPacketsPerDatagram;
  std::string sQuery;       // eUdp, eRtp: the options as given, without the "?"

  static constexpr int32_t smk_nMaxPacketsPerDatagram = 348;  // 188-byte packets in one UDP datagram

  bool IsNetwork() const noexcept { return eType == eKind::eUdp || eType == eKind::eRtp; }

  // As status lines and logs show it: "standard output", the file's path, or the URL with its
  // host and port written out ("udp://127.0.0.1:5050?ttl=4" for --udp 5050?ttl=4).
  std::string Describe() const;

  // "file:PATH" or a plain path, "-", "udp://HOST:PORT?...", "rtp://HOST:PORT?...".
  static cOutputTarget Parse(const std::string& sTarget);
};

}  // namespace Brenlow::Streamer::Tool
