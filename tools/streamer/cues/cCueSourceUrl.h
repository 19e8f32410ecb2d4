#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Brenlow::Streamer::Tool::Cues {

// Where a channel reads its programme's cues, as parsed from its `cues` value:
//   udp://ADDR:PORT?iface=IF&source=SRC&buffer=BYTES&program=N   binds ADDR:PORT, joining ADDR
//                                                                when it is multicast (from
//                                                                SRC only, when given)
//   rtp://...                                                    the same, the RTP header stripped
//   srt://HOST:PORT?mode=caller|listener&latency=MS&passphrase_file=PATH&pbkeylen=16|24|32
//         &streamid=ID&program=N
// ADDR may be empty (udp://:6000, any address) or start with '@' as VLC and ffmpeg users write
// it; IPv6 addresses go in brackets. An srt:// URL without a host listens, with one it calls,
// unless mode= says otherwise. std::runtime_error with one line naming the value at fault.
struct cCueSourceUrl {
  enum class eKind { eUdp, eRtp, eSrt };
  enum class eSrtMode { eCaller, eListener };

  std::string sText;  // as given, for the log
  eKind eType = eKind::eUdp;
  std::string sHost;  // empty: any address (udp, rtp, an SRT listener)
  uint16_t nPort = 0;
  std::optional<uint16_t> nProgram;

  // udp, rtp
  std::optional<std::string> sInterface;  // the interface to join a group on: a name or an address
  std::optional<std::string> sSource;     // source-specific multicast
  std::optional<int32_t> nBufferBytes;

  // srt
  eSrtMode eMode = eSrtMode::eCaller;
  std::optional<int32_t> nLatencyMs;
  std::optional<std::string> sPassphraseFile;
  std::optional<int32_t> nKeyLength;
  std::optional<std::string> sStreamId;

  static cCueSourceUrl Parse(const std::string& sUrl);
};

}  // namespace Brenlow::Streamer::Tool::Cues
