/*
 * Makes a small sample production on disk for one of three back ends. The options are checked
 * first, then every module is built in one memory buffer, and only then are the configuration, the
 * data and, for MPEG-2, the header description written. The module size and the trigger plan tie
 * the steps together: the configuration text and the buffer layout are both derived from them, so
 * a change to one side has to be made on the other.
 */
#include "tools/streamer/make/productionWriter.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/make/moduleBuilder.h"

namespace Brenlow::Streamer::Tool {

namespace {

// The count is limited apart from the bytes, so that the module count fits an int32_t and the byte
// product below cannot overflow 64 bits.
constexpr int64_t knMaxModules = 1'000'000;
constexpr int64_t knMaxDataBytes = int64_t{1} << 30;
// The module header, a little room for the body, and the checksum byte.
constexpr int32_t knOpenTvMinimumModule = 32;

// Without a requested size the back end's default goes through the same checks. A size below one
// unit is tested on its own because 0 would pass the remainder test.
int32_t checkedModuleSize(eBackend eKind, std::optional<int32_t> nRequested) {
  const int32_t nSize = nRequested.value_or(defaultModuleSize(eKind));
  const std::string sSize = std::to_string(nSize);
  const int32_t nUnit = transportUnitSize(eKind);
  switch (eKind) {
    case eBackend::eMpeg:
      if (nSize < nUnit || nSize % nUnit != 0)
        throw std::runtime_error("module size " + sSize + " is not a whole number of " + std::to_string(nUnit) +
                                 "-byte packets");
      break;
    case eBackend::eVbi:
      if (nSize < nUnit || nSize % nUnit != 0)
        throw std::runtime_error("module size " + sSize + " is not a whole number of " + std::to_string(nUnit) +
                                 "-byte VBI lines");
      break;
    case eBackend::eOpenTv:
      if (nSize < knOpenTvMinimumModule)
        throw std::runtime_error("module size " + sSize + " is below the " + std::to_string(knOpenTvMinimumModule) +
                                 " bytes of an OpenTV module");
      break;
  }
  return nSize;
}

std::filesystem::path freshTemporaryDirectory() {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string
  // and holds the final path afterwards.
  std::string sTemplate = (std::filesystem::temp_directory_path() / "streamer-XXXXXX").string();
  if (::mkdtemp(sTemplate.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory in " + std::filesystem::temp_directory_path().string());
  return sTemplate;
}

std::string configText(const cMakeOptions& options, eBackend eKind, int32_t nModuleSize) {
  Streamer::cProductionConfig config;
  // MPEG-2 and VBI leave room for one live-data packet or line.
  config.set_TransportModuleSize(nModuleSize + transportUnitSize(eKind));
  config.set_StaticDataSize(nModuleSize);
  config.set_DataType(STATIC);
  if (eKind == eBackend::eOpenTv) config.set_DynamicDataSize(openTvDynamicAreaSize(nModuleSize));
  // Each segment gets the same entry, twice its module count: 3 segments of 4 modules give three
  // entries of 8. With no segments the setting is left untouched.
  if (options.nSegments > 0)
    config.set_SegmentDurations(std::vector<int32_t>(static_cast<size_t>(options.nSegments), options.nModulesPerSegment * 2));
  return "# streamer make: " + std::string(backendName(eKind)) + ", playtime " + std::to_string(options.nPlaytimeId) +
         "\n" + config.ToText();
}

}  // namespace

// Uses the same PID and table id constants as the made modules, so the description reads PID 1001
// and tableId 131 and keeps matching them if the constants change.
std::string sampleHeaderXml() {
  return "<HeaderInfo><ProgramStream><PATEntry><PMT><PrivateSection PID=\"" + std::to_string(knSamplePid) +
         "\" tableId=\"" + std::to_string(knSampleTableId) + "\"/></PMT></PATEntry></ProgramStream></HeaderInfo>\n";
}

cMadeProduction writeProduction(const cMakeOptions& options) {
  const std::optional<eBackend> eKind = parseBackend(options.sBackend);
  if (!eKind) throw std::runtime_error(unknownBackendMessage(options.sBackend));
  if (options.nSegments < 0) throw std::runtime_error("--segments " + std::to_string(options.nSegments) + " is negative");
  // A segment needs one module to open it and another to pause it. A run without segments has no
  // pause trigger, so one module is enough.
  if (options.nModulesPerSegment < (options.nSegments > 0 ? 2 : 1))
    throw std::runtime_error("--modules-per-segment " + std::to_string(options.nModulesPerSegment) +
                             (options.nSegments > 0 ? " leaves no room for a segment's opening and pause triggers (2 or more)"
                                                    : " is below 1"));
  const int32_t nModuleSize = checkedModuleSize(*eKind, options.nModuleSize);
  // No segments still means one run: 0 segments of 4 modules make 4 modules, 3 segments make 12.
  // The product is taken in 64 bits, before the limit is checked.
  const int64_t nModules = int64_t{std::max(options.nSegments, 1)} * options.nModulesPerSegment;
  if (nModules > knMaxModules || nModules * nModuleSize > knMaxDataBytes)
    throw std::runtime_error("a production of " + std::to_string(nModules) + " modules of " + std::to_string(nModuleSize) +
                             " bytes is larger than this tool makes (1 GiB)");

  cMadeProduction made;
  made.eKind = *eKind;
  made.nModules = static_cast<int32_t>(nModules);
  made.nModuleSize = nModuleSize;
  if (options.dir) {
    made.dir = *options.dir;
    std::error_code error;
    // A directory that already exists is not an error here; files are then written into it.
    std::filesystem::create_directories(made.dir, error);
    if (error) throw std::runtime_error("cannot make directory " + made.dir.string() + ": " + error.message());
  } else {
    made.dir = freshTemporaryDirectory();
  }
  const cProductionFiles files = productionFiles(made.dir, options.nPlaytimeId, *eKind);
  made.configFile = files.configFile;
  made.dataFile = files.dataFile;

  const std::vector<eTriggerType> aTriggers = plannedTriggers(options.nSegments, options.nModulesPerSegment);
  // The buffer has room for exactly nModules modules and the loop below follows the trigger list,
  // so plannedTriggers must not return more entries than that.
  std::vector<uint8_t> aData(static_cast<size_t>(nModules) * static_cast<size_t>(nModuleSize));
  const int32_t nPacketsPerModule = nModuleSize / cStreamerMpeg::smk_nMpegPacketSize;
  for (size_t k = 0; k < aTriggers.size(); ++k) {
    const std::span<uint8_t> aModule = std::span<uint8_t>(aData).subspan(k * static_cast<size_t>(nModuleSize),
                                                                         static_cast<size_t>(nModuleSize));
    const cModuleContent content{options.nPlaytimeId, static_cast<int32_t>(k), aTriggers[k], options.nUid};
    switch (*eKind) {
      case eBackend::eMpeg:
        // The counter runs on over the whole file, as the library's rewrite would number it.
        buildMpegModule(aModule, content, static_cast<int32_t>((1 + int64_t(k) * nPacketsPerModule) & 0x0F));
        break;
      case eBackend::eOpenTv: buildOpenTvModule(aModule, content, openTvDynamicAreaSize(nModuleSize)); break;
      case eBackend::eVbi: buildVbiModule(aModule, content); break;
    }
  }
  const std::string sConfig = configText(options, *eKind, nModuleSize);
  writeWholeFile(made.configFile, sConfig.data(), sConfig.size());
  writeWholeFile(made.dataFile, aData.data(), aData.size());
  if (*eKind == eBackend::eMpeg) {
    made.headerXmlFile = headerXmlFile(made.dir, options.nPlaytimeId);
    const std::string sXml = sampleHeaderXml();
    writeWholeFile(*made.headerXmlFile, sXml.data(), sXml.size());
  }
  return made;
}

}  // namespace Brenlow::Streamer::Tool
