#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer::Tool::Cues {

// A segmentation_descriptor ("CUEI", tag 0x02) of a splice_info_section, copied out of it.
struct cSegmentationDescriptor {
  static constexpr uint8_t smk_nTag = 0x02;

  // The segmentation_type_id values the cues act on; the others are counted and ignored.
  enum eType : uint8_t {
    eType_BreakStart = 0x22,
    eType_BreakEnd = 0x23,
    eType_ProviderAdvertisementStart = 0x30,
    eType_ProviderAdvertisementEnd = 0x31,
    eType_DistributorAdvertisementStart = 0x32,
    eType_DistributorAdvertisementEnd = 0x33,
    eType_ProviderPlacementOpportunityStart = 0x34,
    eType_ProviderPlacementOpportunityEnd = 0x35,
    eType_DistributorPlacementOpportunityStart = 0x36,
    eType_DistributorPlacementOpportunityEnd = 0x37,
  };

  uint32_t nEventId = 0;
  bool bCancel = false;
  bool bProgramSegmentation = true;
  // 90 kHz ticks, 40 bits.
  std::optional<uint64_t> nDuration;
  bool bDeliveryNotRestricted = true;
  uint8_t nUpidType = 0;
  std::vector<uint8_t> aUpid;
  uint8_t nTypeId = 0;
  uint8_t nSegmentNum = 0;
  uint8_t nSegmentsExpected = 0;
  std::optional<uint8_t> nSubSegmentNum;
  std::optional<uint8_t> nSubSegmentsExpected;

  bool IsBreakStart() const noexcept { return isBreakType(nTypeId) && (nTypeId & 1) == 0; }
  bool IsBreakEnd() const noexcept { return isBreakType(nTypeId) && (nTypeId & 1) == 1; }

  // "break start", "provider placement opportunity end", ...; "other" for a type without a name here.
  static std::string_view TypeName(uint8_t nTypeId) noexcept;

private:
  static bool isBreakType(uint8_t n) noexcept { return n == eType_BreakStart || n == eType_BreakEnd || (n >= 0x30 && n <= 0x37); }
};

}  // namespace Brenlow::Streamer::Tool::Cues
