/*
 * Looks up an embedded page file by exact request path; an unknown path gives an empty optional.
 */
#include "tools/streamer/operatorPage/operatorPage.h"

namespace Brenlow::Streamer::Tool {

std::optional<cOperatorAsset> findOperatorAsset(std::string_view sPath) noexcept {
  for (const cOperatorAsset& asset : operatorAssets()) {
    if (asset.sPath == sPath) return asset;
  }
  return std::nullopt;
}

}  // namespace Brenlow::Streamer::Tool
