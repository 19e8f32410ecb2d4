#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool {

// What the output stage needs to know of a play's packets before the first one comes.
struct cTransportDescription {
  int32_t nDataPid = -1;           // MPEG-2: the PID of the data packets on air
  uint8_t nStreamType = 0x05;      // MPEG-2: the PMT's stream_type for them
  int32_t nPacketsPerModule = 0;   // MPEG-2: the packets one module period carries at most
};

// The stream types a header description's payload kind declares: private sections 0x05, PES
// private data 0x06; packets prepared whole, or no description, 0x05.
uint8_t streamTypeOf(const cMpegHeaderInfo* pHeaderInfo);

// The description of a production's packets as the MPEG-2 back end will send them: the header
// description's PID, or without one the PID the data file's first packet carries, and the
// packets of one module. Other back ends get the packets per module only.
// std::runtime_error naming the data file when it holds no packet to read the PID from.
cTransportDescription describeTransport(eBackend eKind, int32_t nModuleSize, const std::filesystem::path& dataFile,
                                        const std::shared_ptr<cMpegHeaderInfo>& pHeaderInfo);

}  // namespace Brenlow::Streamer::Tool
