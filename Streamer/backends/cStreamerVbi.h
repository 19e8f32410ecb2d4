#pragma once

#include <array>
#include <string_view>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer {

// The VBI back end: modules go out as 33-byte lines, topped up with blank lines to 60.
class cStreamerVbi : public cStreamer {
public:
  // The file-name suffix of its production files.
  static constexpr std::string_view smk_sTransportTypeSuffix = ".vbi";
  // Bytes of one VBI line, the back end's packet, and of the prefix before its data.
  static constexpr int32_t smk_nVbiLineSize = 33;
  static constexpr int32_t smk_nVbiHeaderSize = 5;
  static const std::array<uint8_t, smk_nVbiLineSize> ms_aBlankVbiLine;
  static constexpr int32_t smk_nLinesPerModule = 60;

  cStreamerVbi();
  ~cStreamerVbi() override;

  void CueContent(int32_t nPlaytimeId) override;

protected:
  void platformSendModule(std::span<const uint8_t> aModuleToSend,
                          std::span<uint8_t> aPacketBufferToUse) override;
};

}  // namespace Brenlow::Streamer
