#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Bench {

// The geometry of one back end's benchmark production.
enum class eBackEnd { eMpeg, eOpenTv, eVbi };

const char* backEndName(eBackEnd eKind) noexcept;
// ".mpeg", ".trigmodwrap" or ".vbi".
const char* backEndSuffix(eBackEnd eKind) noexcept;

inline constexpr size_t knMpegPacket = static_cast<size_t>(cStreamerMpeg::smk_nMpegPacketSize);
inline constexpr size_t knVbiLine = static_cast<size_t>(cStreamerVbi::smk_nVbiLineSize);


// nModules MPEG-2 modules of nPackets private-section packets each, a tick trigger in the first
// packet of every module.
std::vector<uint8_t> makeMpegModules(size_t nModules, size_t nPackets);
// OpenTV modules of nModuleSize bytes: trigger at 0, static length at 16, no dynamic area.
std::vector<uint8_t> makeOpenTvModules(size_t nModules, size_t nModuleSize);
// VBI modules of nLines lines of 33 bytes, the trigger in the first line's data block.
std::vector<uint8_t> makeVbiModules(size_t nModules, size_t nLines);

// Writes "<dir>/<id>.config<suffix>" with the given text and "<dir>/<id>.modules<suffix>".
void writeProduction(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::string& sSuffix,
                     const std::string& sConfig, std::span<const uint8_t> aModules);

// The configuration text of a static production whose modules are nModuleSize bytes.
std::string staticConfig(size_t nModuleSize);

// A production of nModules modules for the back end; returns the module size in bytes.
size_t writeBackEndProduction(eBackEnd eKind, const std::filesystem::path& dir, int32_t nPlaytimeId,
                              size_t nModules);

}  // namespace Brenlow::Streamer::Bench
