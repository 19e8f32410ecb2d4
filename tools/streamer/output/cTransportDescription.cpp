/*
 * Works out, before a play's first packet, which PID the packets carry, their stream type and how
 * many fill one module. For MPEG-2 the header description is asked first, and the data file is
 * opened only when that declares no payload kind; other back ends return early without touching
 * either.
 */
#include "tools/streamer/output/cTransportDescription.h"

#include <array>
#include <fstream>
#include <stdexcept>

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool {

uint8_t streamTypeOf(const cMpegHeaderInfo* pHeaderInfo) {
  if (!pHeaderInfo) return 0x05;
  return pHeaderInfo->get_Snapshot().eKindOfType == cMpegHeaderInfo::eKind::eElementaryStream ? 0x06 : 0x05;
}

cTransportDescription describeTransport(eBackend eKind, int32_t nModuleSize, const std::filesystem::path& dataFile,
                                        const std::shared_ptr<cMpegHeaderInfo>& pHeaderInfo) {
  cTransportDescription description;
  if (eKind != eBackend::eMpeg) {
    description.nPacketsPerModule = 1;
    return description;
  }
  // The division drops a remainder: with 188-byte packets, a module size of 4100 gives 21.
  description.nPacketsPerModule = nModuleSize / static_cast<int32_t>(knTsPacketSize);
  description.nStreamType = streamTypeOf(pHeaderInfo.get());
  const cMpegHeaderInfo::cSnapshot header = pHeaderInfo ? pHeaderInfo->get_Snapshot() : cMpegHeaderInfo::cSnapshot{};
  if (header.eKindOfType != cMpegHeaderInfo::eKind::eNone) {
    // A PID has 13 bits, so higher bits are cut off: 0x2100 becomes 0x0100.
    description.nDataPid = header.nElementaryStreamPid & 0x1FFF;
    return description;
  }
  // The packets leave as prepared, so the data file says which PID they carry.
  std::array<uint8_t, 3> aHead{};
  // Three bytes are enough, as the PID lies in the second and third; a missing or shorter file
  // fails the read and is refused like a wrong sync byte.
  std::ifstream data(dataFile, std::ios::binary);
  if (!data.read(reinterpret_cast<char*>(aHead.data()), aHead.size()) || aHead[0] != 0x47)
    throw std::runtime_error(dataFile.string() +
                             " does not begin with an MPEG-2 packet to take the data PID from");
  description.nDataPid = packetPid(aHead);
  return description;
}

}  // namespace Brenlow::Streamer::Tool
