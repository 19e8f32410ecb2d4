// A production configuration file of arbitrary text, cued by a real back end.
// Input: one byte chooses the back end, one byte the playtime ID, the rest is the file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/backends/cStreamerVbi.h"
#include "Streamer/core/cProductionConfig.h"
#include "Streamer/platform/errors.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

std::unique_ptr<cStreamer> makeBackEnd(uint8_t nChoice) {
  switch (nChoice % 3) {
    case 0: return std::make_unique<cStreamerMpeg>(188, 0);
    case 1: return std::make_unique<cStreamerOpen>();
    default: return std::make_unique<cStreamerVbi>();
  }
}

std::string_view suffixOf(uint8_t nChoice) {
  switch (nChoice % 3) {
    case 0: return cStreamerMpeg::smk_sTransportTypeSuffix;
    case 1: return cStreamerOpen::smk_sTransportTypeSuffix;
    default: return cStreamerVbi::smk_sTransportTypeSuffix;
  }
}

// What the public reader makes of the file: nothing, or the kind and text of its error.
std::optional<std::string> readerError(const std::string& sConfigFile) {
  try {
    cProductionConfig::ReadFile(sConfigFile);
  } catch (const cFormatError& e) {
    return std::string("format: ") + e.what();
  } catch (const cOverflowError& e) {
    return std::string("overflow: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const uint8_t nBackEnd = input.U8();
  const int32_t nPlaytimeId = static_cast<int8_t>(input.U8());
  const std::string sConfig = input.RestAsText();

  const std::filesystem::path dir = fuzzScratchDir();
  const std::string sBase = std::to_string(nPlaytimeId);
  const std::string_view sSuffix = suffixOf(nBackEnd);
  writeFuzzFile(dir / cProductionConfig::DataFileName("", sBase, sSuffix), std::string_view("\x47"));
  writeFuzzFile(dir / cProductionConfig::ConfigFileName("", sBase, sSuffix), sConfig);
  // The name as the streamer builds it, so that both name the file alike in their errors.
  const std::optional<std::string> sReaderError =
      readerError(cProductionConfig::ConfigFileName(dir.string() + "\\", sBase, sSuffix));

  auto pStreamer = makeBackEnd(nBackEnd);
  auto pLogger = std::make_shared<cCountingLogger>();
  pStreamer->set_Logger(pLogger);
  pStreamer->SetContentDirectory(nPlaytimeId, dir.string());
  fuzzCheck(!pStreamer->IsCued(nPlaytimeId), "a playtime is cued before its first cue");
  const size_t nInfoBefore = pLogger->m_anLines[IStreamerLogger::eStreamerLogLevel_INFO];
  try {
    pStreamer->CueContent(nPlaytimeId);
  } catch (const cFormatError& e) {
    fuzzCheck(!pStreamer->IsCued(nPlaytimeId), "a failed first cue left the playtime cued");
    fuzzCheck(sReaderError == std::string("format: ") + e.what(), "the reader and the cue disagree on an error");
    return 0;
  } catch (const cOverflowError& e) {
    fuzzCheck(!pStreamer->IsCued(nPlaytimeId), "a failed first cue left the playtime cued");
    fuzzCheck(sReaderError == std::string("overflow: ") + e.what(), "the reader and the cue disagree on an error");
    return 0;
  }
  fuzzCheck(!sReaderError, "the reader refuses a file the cue took");
  fuzzCheck(pStreamer->IsCued(nPlaytimeId), "a cue that raised nothing left the playtime not cued");
  fuzzCheck(pLogger->m_anLines[IStreamerLogger::eStreamerLogLevel_INFO] == nInfoBefore + 2,
            "a cue logs its start and its end at level 3");
  // A second cue reads the same file to the same end.
  pStreamer->CueContent(nPlaytimeId);
  return 0;
}
