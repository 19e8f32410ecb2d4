/*
 * Builds synthetic module data for the three back ends and writes it to disk as the pair of files
 * that make up a production: a configuration text and the raw modules. Each builder works on one
 * contiguous buffer, laying down a fill pattern first and then writing framing and trigger bytes
 * over it, so the fill has to come first. writeBackEndProduction picks geometry, builder and
 * configuration for a back end and hands the results to writeProduction. Nothing is kept between
 * calls, and a file that cannot be written ends the call with an exception.
 */
#include "bench/productionFiles.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Brenlow::Streamer::Bench {

namespace {

constexpr uint8_t knTick = eTriggerType_TICK;
constexpr uint64_t knUid = 42;

// Replaces an existing file. One check after the write also catches a failed open, because a
// stream that failed to open stays failed.
void writeFile(const std::filesystem::path& path, std::span<const char> aBytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Payload bytes that never form a trigger marker by accident.
uint8_t fillByte(size_t nIndex) { return static_cast<uint8_t>(0x20 + nIndex % 0x40); }

}  // namespace

const char* backEndName(eBackEnd eKind) noexcept {
  switch (eKind) {
    case eBackEnd::eMpeg: return "mpeg";
    case eBackEnd::eOpenTv: return "opentv";
    case eBackEnd::eVbi: return "vbi";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "?";
}

// Callers read the result as a C string, so the suffix constants must be null-terminated.
const char* backEndSuffix(eBackEnd eKind) noexcept {
  switch (eKind) {
    case eBackEnd::eMpeg: return cStreamerMpeg::smk_sTransportTypeSuffix.data();
    case eBackEnd::eOpenTv: return cStreamerOpen::smk_sTransportTypeSuffix.data();
    case eBackEnd::eVbi: return cStreamerVbi::smk_sTransportTypeSuffix.data();
  }
  return "";
}

std::vector<uint8_t> makeMpegModules(size_t nModules, size_t nPackets) {
  std::vector<uint8_t> aBytes(nModules * nPackets * knMpegPacket);
  for (size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = fillByte(i);
  // The packet number runs on across module borders, and its low four bits go into the fourth
  // header byte. With 10 packets per module the second module starts at count 10, and packet 16 is
  // back at 0.
  for (size_t nPacket = 0; nPacket < nModules * nPackets; ++nPacket) {
    uint8_t* b = aBytes.data() + nPacket * knMpegPacket;
    // PID 0x1FF3, unit start, payload only; one private section of 180 bytes, table id 0x83.
    const uint8_t aHeader[8] = {0x47, 0x7F, 0xF3, static_cast<uint8_t>(0x10 | (nPacket & 0x0F)),
                                0x00, 0x83, 0x70, 0xB4};
    std::copy(std::begin(aHeader), std::end(aHeader), b);
  }
  const size_t nModuleSize = nPackets * knMpegPacket;
  // Offset 8 is the first byte behind the header written above.
  for (size_t m = 0; m < nModules; ++m)
    putTriggerIntoModule(std::span(aBytes).subspan(m * nModuleSize, nModuleSize), 8, knTick, knUid, knMpegPacket - 1);
  return aBytes;
}

std::vector<uint8_t> makeOpenTvModules(size_t nModules, size_t nModuleSize) {
  std::vector<uint8_t> aBytes(nModules * nModuleSize);
  for (size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = fillByte(i);
  for (size_t m = 0; m < nModules; ++m) {
    const std::span<uint8_t> aModule = std::span(aBytes).subspan(m * nModuleSize, nModuleSize);
    putTriggerIntoModule(aModule, 0, knTick, knUid, nModuleSize - 1);
    // nModuleSize must be at least the header size, or this unsigned subtraction wraps to a huge
    // length.
    const auto nStatic = static_cast<uint32_t>(nModuleSize - cStreamerOpen::smk_nModuleHeaderSize);
    // Lowest byte first: a length of 0x0FE0, for instance, is stored as E0 0F 00 00.
    for (size_t i = 0; i < 4; ++i)
      aModule[cStreamerOpen::smk_nStaticLengthOffset + i] = static_cast<uint8_t>(nStatic >> (8 * i));
    for (size_t i = 0; i < 4; ++i) aModule[cStreamerOpen::smk_nDynamicLengthOffset + i] = 0;
  }
  return aBytes;
}

std::vector<uint8_t> makeVbiModules(size_t nModules, size_t nLines) {
  std::vector<uint8_t> aBytes(nModules * nLines * knVbiLine);
  for (size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = fillByte(i);
  for (size_t nLine = 0; nLine < nModules * nLines; ++nLine) {
    uint8_t* b = aBytes.data() + nLine * knVbiLine;
    // Every line gets these five bytes, not just the first of a module; the other 28 of a 33-byte
    // line keep the fill at this point.
    const uint8_t aPrefix[5] = {0x9B, 0x2F, 0x15, 0x38, 0x49};
    std::copy(std::begin(aPrefix), std::end(aPrefix), b);
  }
  const size_t nModuleSize = nLines * knVbiLine;
  for (size_t m = 0; m < nModules; ++m)
    putTriggerIntoModule(std::span(aBytes).subspan(m * nModuleSize, nModuleSize), 5, knUid, knTick, knVbiLine - 1);
  return aBytes;
}

// The directory must exist, since opening a file does not create it. The configuration goes first,
// so if the data file fails, the configuration stays behind.
void writeProduction(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::string& sSuffix,
                     const std::string& sConfig, std::span<const uint8_t> aModules) {
  const std::string sId = std::to_string(nPlaytimeId);
  writeFile(cProductionConfig::ConfigFileName(dir.string() + "/", sId, sSuffix), std::span(sConfig.data(), sConfig.size()));
  writeFile(cProductionConfig::DataFileName(dir.string() + "/", sId, sSuffix),
            std::span(reinterpret_cast<const char*>(aModules.data()), aModules.size()));
}

namespace {

// Returns the object rather than its text, so that a caller can set further fields before ToText.
cProductionConfig staticProduction(size_t nModuleSize) {
  cProductionConfig config;
  config.set_TransportModuleSize(static_cast<int32_t>(nModuleSize));
  config.set_StaticDataSize(static_cast<int32_t>(nModuleSize));
  config.set_DataType(STATIC);
  return config;
}

}  // namespace

std::string staticConfig(size_t nModuleSize) { return staticProduction(nModuleSize).ToText(); }

size_t writeBackEndProduction(eBackEnd eKind, const std::filesystem::path& dir, int32_t nPlaytimeId,
                              size_t nModules) {
  std::vector<uint8_t> aModules;
  size_t nModuleSize = 0;
  std::string sConfig;
  switch (eKind) {
    case eBackEnd::eMpeg:
      // The 10 here and the 10 given to the builder must stay equal, because the configuration
      // states this size while the builder lays out the data: 10 packets of 188 bytes make 1880.
      // The VBI case is tied in the same way, with 10 lines of 33 bytes making 330.
      nModuleSize = 10 * knMpegPacket;
      aModules = makeMpegModules(nModules, 10);
      sConfig = staticConfig(nModuleSize);
      break;
    case eBackEnd::eOpenTv:
      nModuleSize = 4096;
      aModules = makeOpenTvModules(nModules, nModuleSize);
      {
        // OpenTV takes the dynamic size as written.
        cProductionConfig config = staticProduction(nModuleSize);
        config.set_DynamicDataSize(0);
        sConfig = config.ToText();
      }
      break;
    case eBackEnd::eVbi:
      nModuleSize = 10 * knVbiLine;
      aModules = makeVbiModules(nModules, 10);
      sConfig = staticConfig(nModuleSize);
      break;
  }
  writeProduction(dir, nPlaytimeId, backEndSuffix(eKind), sConfig, aModules);
  return nModuleSize;
}

}  // namespace Brenlow::Streamer::Bench
