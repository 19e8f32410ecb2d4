#pragma once

#include <array>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer {

// The VBI back end: modules go out as 33-byte lines, topped up with blank lines to 60.
class cStreamerVbi : public cStreamer {
public:
  static const std::array<uint8_t, 33> ms_aBlankVbiLine;
  static constexpr int32_t smk_nLinesPerModule = 60;

  cStreamerVbi();
  ~cStreamerVbi() override;

  void CueContent(int32_t nPlaytimeId) override;

protected:
  void platformSendModule(std::span<const uint8_t> aModuleToSend,
                          std::span<uint8_t> aPacketBufferToUse) override;
};

}  // namespace Brenlow::Streamer
