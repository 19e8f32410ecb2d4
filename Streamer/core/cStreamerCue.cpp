#include <string_view>

#include "Streamer/core/cStreamer.h"
#include "Streamer/platform/cTextLineReader.h"
#include "Streamer/platform/errors.h"
#include "Streamer/platform/numberParsing.h"
#include "Streamer/platform/paths.h"

namespace Brenlow::Streamer {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWhiteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A segment piece: digits, optionally after one white-space or sign character.
int32_t parseSegmentPiece(std::string_view sPiece) {
  std::string_view sDigits = sPiece;
  if (!sDigits.empty() && (isWhiteSpace(sDigits.front()) || sDigits.front() == '+' || sDigits.front() == '-'))
    sDigits.remove_prefix(1);
  if (sDigits.empty()) throw cFormatError("Input string was not in a correct format.");
  for (char c : sDigits)
    if (!isDigit(c)) throw cFormatError("Input string was not in a correct format.");
  // parseInt32 takes the sign and checks the range; a leading blank is white space to it.
  return parseInt32(sPiece);
}

// Appends the pieces of one list value: any one non-digit separates two numbers, and the
// character right after a separator always opens the next piece.
void scanSegmentDurations(std::string_view sValue, std::vector<int32_t>& alDurations) {
  const size_t n = sValue.size();
  size_t s = 0;
  size_t p = 0;
  while (p < n) {
    if (isDigit(sValue[p])) {
      ++p;
    } else {
      alDurations.push_back(parseSegmentPiece(sValue.substr(s, p - s)));
      s = p + 1;
      p = p + 2;
    }
  }
  // A one-character rest is a written value too (as in "30,5"); only an empty rest is dropped.
  if (s < n) alDurations.push_back(parseSegmentPiece(sValue.substr(s)));
}

// Re-raises a number error of one configuration line with the file, line and text named.
[[noreturn]] void rethrowWithLine(const std::string& sFile, size_t nLine, std::string_view sLine) {
  try {
    throw;
  } catch (const cOverflowError& e) {
    throw cOverflowError(formatMessage("{0} line {1}: {2} (\"{3}\")", sFile, nLine, e.what(), sLine));
  } catch (const cFormatError& e) {
    throw cFormatError(formatMessage("{0} line {1}: {2} (\"{3}\")", sFile, nLine, e.what(), sLine));
  }
}

}  // namespace

std::shared_ptr<cStreamer::cProductionInfo> cStreamer::internalCueContent(int32_t nPlaytimeId) {
  log(eLevel::eStreamerLogLevel_INFO, "Cueing playtime ID {0}", nPlaytimeId);
  auto found = m_pProductionInfos.TryGet(nPlaytimeId);
  if (!found) throw cArgumentError(formatMessage("Location of playtime {0} not set!", nPlaytimeId));
  std::shared_ptr<cProductionInfo> pInfo = *found;

  const std::string sId = std::to_string(nPlaytimeId);
  const std::string sConfigFile = pInfo->get_Directory() + sId + ".config" + m_sTransportTypeSuffix;
  const std::string sDataFile = pInfo->get_Directory() + sId + ".modules" + m_sTransportTypeSuffix;

  if (!fileExists(sDataFile)) {
    logMessage(eLevel::eStreamerLogLevel_CONFIG, "File not found: " + sDataFile);
    throw cFileNotFoundError("Couldn't find content data file!", sDataFile);
  }

  int32_t nDataTypeOfThisCue = STATIC;
  {
    cTextLineReader reader(sConfigFile);
    // Each cue reads the list afresh, so its log shows the file as it is; a file that cannot be
    // opened leaves the record as it was.
    pInfo->m_alSegmentDurations.clear();
    std::string sRawLine;
    size_t nLine = 0;
    while (reader.ReadLine(sRawLine)) {
      ++nLine;
      const std::string_view sLine = trim(sRawLine);
      const auto colon = sLine.find(':');
      const std::string_view sValue = colon == std::string_view::npos ? sLine : trim(sLine.substr(colon + 1));
      try {
        if (sLine.starts_with("transportModuleSize")) {
          pInfo->set_TransportModuleSize(parseLeadingDigits(sValue));
        } else if (sLine.starts_with("currentDataTypeModuleSize")) {
          pInfo->set_StaticDataSize(parseLeadingDigits(sValue));
        } else if (sLine.starts_with("dataType")) {
          nDataTypeOfThisCue = parseLeadingDigits(sValue);
          pInfo->set_DataType(nDataTypeOfThisCue);
        } else if (sLine.starts_with("segmentDurations")) {
          scanSegmentDurations(sValue, pInfo->m_alSegmentDurations);
          // Each line logs the whole list again; without a logger that loop is skipped.
          if (loggerSnapshot())
            for (size_t i = 0; i < pInfo->m_alSegmentDurations.size(); ++i)
              log(eLevel::eStreamerLogLevel_CONFIG, "Segment {0}: {1}", i + 1, pInfo->m_alSegmentDurations[i]);
          pInfo->set_UsesSegments(true);
        } else if (sLine.starts_with("dynamicDataSize")) {
          pInfo->set_DynamicDataSize(parseLeadingDigits(sValue));
        }
      } catch (const cFormatError&) {
        rethrowWithLine(sConfigFile, nLine, sLine);
      } catch (const cOverflowError&) {
        rethrowWithLine(sConfigFile, nLine, sLine);
      }
    }
  }

  if (!mergesLiveDataInPlace()) {
    if (nDataTypeOfThisCue == STATIC)
      pInfo->set_DynamicDataSize(pInfo->get_TransportModuleSize() - pInfo->get_StaticDataSize());
    else if (nDataTypeOfThisCue == DYNAMIC)
      pInfo->set_DynamicDataSize(pInfo->get_StaticDataSize());
  }
  log(eLevel::eStreamerLogLevel_CONFIG, "Sizes: Module = {0}; Static = {1}; Dynamic = {2}",
      pInfo->get_TransportModuleSize(), pInfo->get_StaticDataSize(), pInfo->get_DynamicDataSize());
  pInfo->set_Cued(true);
  log(eLevel::eStreamerLogLevel_INFO, "Playtime ID {0} cued.", nPlaytimeId);
  return pInfo;
}

}  // namespace Brenlow::Streamer
