/*
 * Makes a complete sample production on disk: a configuration file, a data file and, for MPEG, a
 * header XML file. writeProduction checks the options before it touches the disk, settles the
 * directory, builds every module in one buffer and writes the files last. The configuration text
 * is laid out so that parseProductionConfig derives the right dynamic size from it. Failures it
 * detects are thrown as std::runtime_error, and files already written are then left in place.
 */
#include "tools/streamer/productionWriter.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tools/streamer/moduleBuilder.h"
#include "tools/streamer/productionFiles.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr int64_t knMaxModules = 1'000'000;
constexpr int64_t knMaxDataBytes = int64_t{1} << 30;

// Takes the backend's default when no size is asked for, and puts it through the same checks. The
// lower bounds also turn away zero and negative sizes, which the remainder test alone would let
// through: 0 % 188 is 0.
int32_t checkedModuleSize(eBackend eKind, std::optional<int32_t> nRequested) {
  const int32_t nSize = nRequested.value_or(defaultModuleSize(eKind));
  const std::string sSize = std::to_string(nSize);
  switch (eKind) {
    case eBackend::eMpeg:
      if (nSize < 188 || nSize % 188 != 0)
        throw std::runtime_error("module size " + sSize + " is not a whole number of 188-byte packets");
      break;
    case eBackend::eVbi:
      if (nSize < 33 || nSize % 33 != 0)
        throw std::runtime_error("module size " + sSize + " is not a whole number of 33-byte VBI lines");
      break;
    case eBackend::eOpenTv:
      if (nSize < 32) throw std::runtime_error("module size " + sSize + " is below the 32 bytes of an OpenTV module");
      break;
  }
  return nSize;
}

std::filesystem::path freshTemporaryDirectory() {
  // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
  // writable buffer, and that string then holds the finished path.
  std::string sTemplate = (std::filesystem::temp_directory_path() / "streamer-XXXXXX").string();
  if (::mkdtemp(sTemplate.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory in " + std::filesystem::temp_directory_path().string());
  return sTemplate;
}

std::string configText(const cMakeOptions& options, eBackend eKind, int32_t nModuleSize) {
  std::string sText = "# streamer make: " + std::string(backendName(eKind)) + ", playtime " +
                      std::to_string(options.nPlaytimeId) + "\n";
  // With data type 0 the reader takes the dynamic size as transport size minus module size. For
  // MPEG modules of 376 bytes this writes 564 and 376, which gives back 188; for VBI the
  // difference is 33.
  int32_t nTransportModuleSize = nModuleSize;
  if (eKind == eBackend::eMpeg) nTransportModuleSize = nModuleSize + 188;  // room for one live-data packet
  if (eKind == eBackend::eVbi) nTransportModuleSize = nModuleSize + 33;    // room for one live-data line
  sText += "transportModuleSize: " + std::to_string(nTransportModuleSize) + "\n";
  sText += "currentDataTypeModuleSize: " + std::to_string(nModuleSize) + "\n";
  sText += "dataType: 0\n";
  // OpenTV's dynamic size isn't derived on reading, so it has to be written out.
  if (eKind == eBackend::eOpenTv)
    sText += "dynamicDataSize: " + std::to_string(openTvDynamicAreaSize(nModuleSize)) + "\n";
  if (options.nSegments > 0) {
    // ", " keeps every piece after the first at two characters or more.
    const std::string sDuration = std::to_string(int64_t{options.nModulesPerSegment} * 2);
    // Three segments of 5 modules give "10, 10, 10". The first piece has no blank before it
    // because the reader trims the value.
    sText += "segmentDurations: ";
    for (int32_t n = 0; n < options.nSegments; ++n) sText += (n ? ", " : "") + sDuration;
    sText += "\n";
  }
  return sText;
}

}  // namespace

std::string sampleHeaderXml() {
  return "<HeaderInfo><ProgramStream><PATEntry><PMT><PrivateSection PID=\"" + std::to_string(knSamplePid) +
         "\" tableId=\"" + std::to_string(knSampleTableId) + "\"/></PMT></PATEntry></ProgramStream></HeaderInfo>\n";
}

// Without a directory in the options the files go to a new temporary one, which stays behind; the
// caller finds it in the result.
cMadeProduction writeProduction(const cMakeOptions& options) {
  const std::optional<eBackend> eKind = parseBackend(options.sBackend);
  if (!eKind) throw std::runtime_error(unknownBackendMessage(options.sBackend));
  if (options.nSegments < 0) throw std::runtime_error("--segments " + std::to_string(options.nSegments) + " is negative");
  // Without segments there is one run of modules, and a single module is enough.
  if (options.nModulesPerSegment < (options.nSegments > 0 ? 2 : 1))
    throw std::runtime_error("--modules-per-segment " + std::to_string(options.nModulesPerSegment) +
                             (options.nSegments > 0 ? " leaves no room for a segment's opening and pause triggers (2 or more)"
                                                    : " is below 1"));
  const int32_t nModuleSize = checkedModuleSize(*eKind, options.nModuleSize);
  // Computed in 64 bits, since the product of two int32 options can leave int32.
  const int64_t nModules = int64_t{std::max(options.nSegments, 1)} * options.nModulesPerSegment;
  // The order matters: once the count is known to be at most a million, multiplying it by the
  // module size can't overflow. A million modules of 1880 bytes pass the first test and fail the
  // second.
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
    // A directory that already exists is no error, and files of the same production in it are
    // written anew.
    std::filesystem::create_directories(made.dir, error);
    if (error) throw std::runtime_error("cannot make directory " + made.dir.string() + ": " + error.message());
  } else {
    made.dir = freshTemporaryDirectory();
  }
  const cProductionFiles files = productionFiles(made.dir, options.nPlaytimeId, *eKind);
  made.configFile = files.configFile;
  made.dataFile = files.dataFile;

  const std::vector<eTriggerType> aTriggers = plannedTriggers(options.nSegments, options.nModulesPerSegment);
  // Starts out as zeros, so bytes that a builder leaves alone are 0 in the file. It holds nModules
  // modules; plannedTriggers must not return more triggers than that, or the subspan below would
  // leave the buffer.
  std::vector<uint8_t> aData(static_cast<size_t>(nModules) * static_cast<size_t>(nModuleSize));
  // Used by the MPEG case only.
  const int32_t nPacketsPerModule = nModuleSize / 188;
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
  // Only MPEG sets headerXmlFile; for the other backends it stays empty.
  if (*eKind == eBackend::eMpeg) {
    made.headerXmlFile = headerXmlFile(made.dir, options.nPlaytimeId);
    const std::string sXml = sampleHeaderXml();
    writeWholeFile(*made.headerXmlFile, sXml.data(), sXml.size());
  }
  return made;
}

}  // namespace Brenlow::Streamer::Tool
