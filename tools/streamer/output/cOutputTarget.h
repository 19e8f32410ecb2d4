#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool {

// An output target as parsed from its text; std::runtime_error with one line naming the value
// at fault for anything that is not one.
struct cOutputTarget {
  enum class eKind { eFile, eStdout, eUdp, eRtp, eSrt, eRist };
  enum class eSrtMode { eCaller, eListener, eRendezvous };
  enum class eRistProfile { eSimple, eMain };

  eKind eType = eKind::eFile;
  std::string sPath;        // eFile
  std::string sHost;        // network targets: a name or a numeric address, without brackets
  uint16_t nPort = 0;
  std::optional<int32_t> nTtl;
  std::optional<std::string> sInterface;     // multicast interface
  std::optional<std::string> sLocalAddress;  // source address to bind
  std::optional<int32_t> nTos;
  std::optional<int32_t> nPacketsPerDatagram;
  std::string sQuery;       // eUdp, eRtp: the options as given, without the "?"

  // srt://: a caller connects to HOST:PORT, a listener listens on it, a rendezvous does both
  // from localport (default PORT).
  eSrtMode eMode = eSrtMode::eCaller;
  std::optional<int32_t> nLatencyMs;
  std::optional<std::string> sPassphraseFile;  // its first line; else STREAMER_SRT_PASSPHRASE
  std::optional<int32_t> nKeyLength;           // pbkeylen: 16, 24 or 32 bytes
  std::optional<std::string> sStreamId;
  std::optional<uint16_t> nLocalPort;

  // rist://
  eRistProfile eProfile = eRistProfile::eMain;
  std::optional<int32_t> nBufferMs;  // the receiver's recovery buffer

  static constexpr int32_t smk_nMaxPacketsPerDatagram = 348;  // 188-byte packets in one UDP datagram
  // SRT live mode carries at most 1316 bytes a message; RIST is held to the same, so that a
  // datagram with its headers fits a 1500-byte MTU.
  static constexpr int32_t smk_nMaxLivePayload = 1316;
  static constexpr int32_t smk_nMaxLivePackets = smk_nMaxLivePayload / 188;

  bool IsNetwork() const noexcept { return eType != eKind::eFile && eType != eKind::eStdout; }
  // Carries MPEG-2 packets only: RTP payload type 33, and the transports made for streams.
  bool CarriesTransportStreamOnly() const noexcept {
    return eType == eKind::eRtp || eType == eKind::eSrt || eType == eKind::eRist;
  }

  // As status lines and logs show it: "standard output", the file's path, or the URL with its
  // host and port written out ("udp://127.0.0.1:5050?ttl=4" for --udp 5050?ttl=4).
  std::string Describe() const;

  // "file:PATH" or a plain path, "-", "udp://HOST:PORT?...", "rtp://HOST:PORT?...",
  // "srt://HOST:PORT?...", "rist://HOST:PORT?...".
  static cOutputTarget Parse(const std::string& sTarget);
  // The text as it may be shown or logged: a secret given in it, refused as it is, still never shown.
  static std::string Shown(std::string_view sTarget);
};

}  // namespace Brenlow::Streamer::Tool
