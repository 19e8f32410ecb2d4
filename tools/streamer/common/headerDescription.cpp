/*
 * Reads the XML as text, has cMpegHeaderInfo parse it, and returns the object once its private
 * data type has proved to be a known one.
 */
#include "tools/streamer/common/headerDescription.h"

#include <stdexcept>

#include "tools/streamer/common/productionFiles.h"

namespace Brenlow::Streamer::Tool {

std::shared_ptr<cMpegHeaderInfo> readHeaderDescription(const std::filesystem::path& file) {
  const std::string sXml = readTextFile(file);
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  try {
    // Parsing reports failure by throwing; the catch puts the file in front of the parser's
    // message.
    pInfo->set_MpegHeaderInfoString(sXml);
  } catch (const std::exception& error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
  const std::optional<std::string> sType = pInfo->get_PrivateDataType();
  if (!sType) throw std::runtime_error(file.string() + ": the first child of PMT is not an element");
  // The type's text is known to exist from here on, so the message can quote it.
  if (pInfo->get_Snapshot().eKindOfType == cMpegHeaderInfo::eKind::eUnknown)
    throw std::runtime_error(file.string() + ": unknown private data type \"" + *sType +
                             "\" (expected PrivateSection, ElementaryStream or PreparedStreamExceptPid)");
  return pInfo;
}

}  // namespace Brenlow::Streamer::Tool
