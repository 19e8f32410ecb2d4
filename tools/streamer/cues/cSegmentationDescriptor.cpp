/*
 * Turns a segmentation_type_id into a readable label; the labels are string literals, so the
 * returned view stays valid for the life of the program.
 */
#include "tools/streamer/cues/cSegmentationDescriptor.h"

namespace Brenlow::Streamer::Tool::Cues {

std::string_view cSegmentationDescriptor::TypeName(uint8_t nTypeId) noexcept {
  switch (nTypeId) {
    case 0x00: return "not indicated";
    case 0x01: return "content identification";
    case 0x10: return "program start";
    case 0x11: return "program end";
    case 0x20: return "chapter start";
    case 0x21: return "chapter end";
    // From here on the cases are the types that isBreakType accepts as a break's start or end; the
    // ones above only have a name.
    case eType_BreakStart: return "break start";
    case eType_BreakEnd: return "break end";
    case eType_ProviderAdvertisementStart: return "provider advertisement start";
    case eType_ProviderAdvertisementEnd: return "provider advertisement end";
    case eType_DistributorAdvertisementStart: return "distributor advertisement start";
    case eType_DistributorAdvertisementEnd: return "distributor advertisement end";
    case eType_ProviderPlacementOpportunityStart: return "provider placement opportunity start";
    case eType_ProviderPlacementOpportunityEnd: return "provider placement opportunity end";
    case eType_DistributorPlacementOpportunityStart: return "distributor placement opportunity start";
    case eType_DistributorPlacementOpportunityEnd: return "distributor placement opportunity end";
    // 0x38 and 0x3A land here too, although the parser reads sub-segment numbers for them.
    default: return "other";
  }
}

}  // namespace Brenlow::Streamer::Tool::Cues
