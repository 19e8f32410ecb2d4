#pragma once

#include <string_view>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer {

// The OpenTV back end: every module goes to the host whole, in one callback call, and a
// live-data block is merged into the module's reserved area at its end.
class cStreamerOpen : public cStreamer {
public:
  // The file-name suffix of its production files.
  static constexpr std::string_view smk_sTransportTypeSuffix = ".trigmodwrap";
  // A module opens with its trigger, then the static and the dynamic data length (LE32 each).
  static constexpr int32_t smk_nStaticLengthOffset = 16;
  static constexpr int32_t smk_nDynamicLengthOffset = 20;
  static constexpr int32_t smk_nModuleHeaderSize = 24;

  cStreamerOpen();
  ~cStreamerOpen() override;

  void CueContent(int32_t nPlaytimeId) override;
  void platformSendPacket(std::span<const uint8_t> aPacketToSend);
  void mergeModules(std::span<uint8_t> cCombinedModule, std::span<const uint8_t> aStaticData,
                    std::span<const uint8_t> aDynamicData) override;

protected:
  void platformSendModule(std::span<const uint8_t> aModuleToSend,
                          std::span<uint8_t> aPacketBufferToUse) override;

private:
  const int32_t m_triggerSize;
  const int32_t m_staticSize;
  const int32_t m_dynamicSize;
};

}  // namespace Brenlow::Streamer
