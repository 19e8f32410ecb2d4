/*
 * Turns configuration lines into optional numbers and a segment list, derives a cue's dynamic
 * module size from them, and writes them back as text. ReadFile lets a cProductionConfigReader
 * hand each line to ReadLine, which finds the key, cuts out the value and stores it. PlayProblem
 * tests the stored values, while DynamicDataSizeOfCue replaces unset ones with defaults and passes
 * them to DeriveDynamicDataSize. Both take a missing data type as STATIC, so they must change
 * together.
 */
#include "Streamer/core/cProductionConfig.h"

#include <fmt/format.h>

#include "Streamer/core/cProductionConfigReader.h"
#include "Streamer/core/cStreamer.h"
#include "Streamer/platform/errors.h"
#include "Streamer/platform/numberParsing.h"
#include "Streamer/platform/texts.h"

namespace Brenlow::Streamer {

namespace {

// A segment piece: digits, optionally after one white-space or sign character.
int32_t parseSegmentPiece(std::string_view sPiece) {
  // Just one leading character is skipped: "-5" passes, while " -5" still has a sign among its
  // digits and raises cFormatError.
  std::string_view sDigits = sPiece;
  if (!sDigits.empty() && (isWhiteSpace(sDigits.front()) || sDigits.front() == '+' || sDigits.front() == '-'))
    sDigits.remove_prefix(1);
  if (sDigits.empty()) throw cFormatError("Input string was not in a correct format.");
  for (char c : sDigits)
    if (!isDecimalDigit(c)) throw cFormatError("Input string was not in a correct format.");
  // parseInt32 takes the sign and checks the range; a leading blank is white space to it.
  return parseInt32(sPiece);
}

// Appends the pieces of one list value: any one non-digit separates two numbers, and the
// character right after a separator always opens the next piece.
void scanSegmentDurations(std::string_view sValue, std::vector<int32_t>& alDurations) {
  // For "30, 45" the comma at index 2 closes "30", then s becomes 3 and p becomes 4, so the blank
  // goes untested and the rest " 45" reads as 45. In "30,,5" the second comma opens the piece
  // ",5", which raises cFormatError.
  const size_t n = sValue.size();
  size_t s = 0;
  size_t p = 0;
  while (p < n) {
    if (isDecimalDigit(sValue[p])) {
      ++p;
    } else {
      // A non-digit at the very start closes an empty piece, which raises; so the first number
      // cannot carry a sign, though later ones can.
      alDurations.push_back(parseSegmentPiece(sValue.substr(s, p - s)));
      s = p + 1;
      p = p + 2;
    }
  }
  // A one-character rest is a written value too (as in "30,5"); only an empty rest is dropped.
  if (s < n) alDurations.push_back(parseSegmentPiece(sValue.substr(s)));
}

std::string quoted(cProductionConfig::eKey eKey) { return fmt::format("\"{}\"", cProductionConfig::KeyName(eKey)); }

}  // namespace

std::string cProductionConfig::ConfigFileName(std::string_view sDirectory, std::string_view sBaseName,
                                              std::string_view sSuffix) {
  // No separator is inserted, so the directory must bring its own: "prod/" and "12" give
  // "prod/12.config" before the suffix.
  return fmt::format("{}{}.config{}", sDirectory, sBaseName, sSuffix);
}

std::string cProductionConfig::DataFileName(std::string_view sDirectory, std::string_view sBaseName,
                                            std::string_view sSuffix) {
  // The send loop opens its data file under the name built here, so a change moves where it looks
  // for the modules.
  return fmt::format("{}{}.modules{}", sDirectory, sBaseName, sSuffix);
}

std::optional<cProductionConfig::eKey> cProductionConfig::ReadLine(std::string_view sRawLine) {
  const std::string_view sLine = trimWhiteSpace(sRawLine);
  const std::optional<eKey> eFound = [&]() -> std::optional<eKey> {
    // The match is a case-sensitive prefix test. No key is a prefix of another, so at most one can
    // match a line.
    for (eKey eCandidate : smk_aKeys)
      if (sLine.starts_with(KeyName(eCandidate))) return eCandidate;
    return std::nullopt;
  }();
  if (!eFound) return std::nullopt;
  // Whatever stands between the key and the first ":" is ignored; a line without one is all value.
  const size_t nColon = sLine.find(':');
  const std::string_view sValue = nColon == std::string_view::npos ? sLine : trimWhiteSpace(sLine.substr(nColon + 1));
  // A repeated number key replaces the earlier value, while a repeated segment line appends to the
  // list. A number conversion that throws leaves its field as it was.
  switch (*eFound) {
    case eKey_TRANSPORT_MODULE_SIZE: m_nTransportModuleSize = parseLeadingDigits(sValue); break;
    case eKey_CURRENT_DATA_TYPE_MODULE_SIZE: m_nStaticDataSize = parseLeadingDigits(sValue); break;
    case eKey_DATA_TYPE: m_nDataType = parseLeadingDigits(sValue); break;
    case eKey_SEGMENT_DURATIONS:
      scanSegmentDurations(sValue, m_alSegmentDurations);
      // Set even when the value is empty, so a production can be segmented with no durations.
      m_bUsesSegments = true;
      break;
    case eKey_DYNAMIC_DATA_SIZE: m_nDynamicDataSize = parseLeadingDigits(sValue); break;
  }
  return eFound;
}

cProductionConfig cProductionConfig::ReadFile(const std::string& sFileName) {
  cProductionConfigReader reader(sFileName);
  // The body is empty because each call already stores its value in the reader's own
  // configuration.
  while (reader.ReadKeyLine()) {
  }
  return reader.get_Config();
}

void cProductionConfig::set_SegmentDurations(std::vector<int32_t> alDurations) {
  m_alSegmentDurations = std::move(alDurations);
  m_bUsesSegments = true;
}

int32_t cProductionConfig::DeriveDynamicDataSize(int32_t nDataType, int32_t nTransportModuleSize,
                                                 int32_t nStaticDataSize, int32_t nDynamicDataSize) noexcept {
  // Both sizes come from leading digits, so the difference stays inside int32.
  if (nDataType == STATIC) return nTransportModuleSize - nStaticDataSize;
  // With a module size of 1000 and a static size of 800, STATIC gives 200 above and DYNAMIC gives
  // 800 here.
  if (nDataType == DYNAMIC) return nStaticDataSize;
  return nDynamicDataSize;
}

int32_t cProductionConfig::DynamicDataSizeOfCue(bool bDynamicSizeAsWritten) const noexcept {
  if (bDynamicSizeAsWritten) return m_nDynamicDataSize.value_or(0);
  // Unset sizes count as 0, so a missing module size can make the result negative; PlayProblem
  // reports that case.
  return DeriveDynamicDataSize(m_nDataType.value_or(STATIC), m_nTransportModuleSize.value_or(0),
                               m_nStaticDataSize.value_or(0), m_nDynamicDataSize.value_or(0));
}

std::optional<std::string> cProductionConfig::PlayProblem(std::string_view sFileName,
                                                          bool bDynamicSizeAsWritten) const {
  const auto missing = [&](eKey eWhich) { return fmt::format("{}: {} is missing", sFileName, quoted(eWhich)); };
  // Each presence test must stay ahead of the lines that dereference the same optional.
  if (!m_nStaticDataSize) return missing(eKey_CURRENT_DATA_TYPE_MODULE_SIZE);
  if (*m_nStaticDataSize <= 0)
    return fmt::format("{}: {} is {}; a module needs at least one byte", sFileName,
                       quoted(eKey_CURRENT_DATA_TYPE_MODULE_SIZE), *m_nStaticDataSize);
  const int32_t nDataType = m_nDataType.value_or(STATIC);
  // OpenTV sends the whole transport module as its packet; the others derive the dynamic size from it.
  const bool bNeedsTransportSize = bDynamicSizeAsWritten || nDataType == STATIC;
  if (bNeedsTransportSize && !m_nTransportModuleSize) return missing(eKey_TRANSPORT_MODULE_SIZE);
  if (bDynamicSizeAsWritten && *m_nTransportModuleSize <= 0)
    return fmt::format("{}: {} is {}; a module needs at least one byte", sFileName,
                       quoted(eKey_TRANSPORT_MODULE_SIZE), *m_nTransportModuleSize);
  // STATIC implies bNeedsTransportSize here, so the module size is known to be set. Equal sizes
  // pass and leave a dynamic size of 0.
  if (!bDynamicSizeAsWritten && nDataType == STATIC && *m_nTransportModuleSize < *m_nStaticDataSize)
    return fmt::format("{}: {} {} is below {} {}", sFileName, quoted(eKey_TRANSPORT_MODULE_SIZE),
                       *m_nTransportModuleSize, quoted(eKey_CURRENT_DATA_TYPE_MODULE_SIZE), *m_nStaticDataSize);
  return std::nullopt;
}

std::string cProductionConfig::ToText() const {
  std::string sText;
  const auto line = [&](eKey eWhich, const std::optional<int32_t>& nValue) {
    if (nValue) sText += fmt::format("{}: {}\n", KeyName(eWhich), *nValue);
  };
  line(eKey_TRANSPORT_MODULE_SIZE, m_nTransportModuleSize);
  line(eKey_CURRENT_DATA_TYPE_MODULE_SIZE, m_nStaticDataSize);
  line(eKey_DATA_TYPE, m_nDataType);
  // Tests the flag rather than the list, so an empty segment list is written too and reads back as
  // segmented.
  if (m_bUsesSegments) sText += fmt::format("{}: {}\n", KeyName(eKey_SEGMENT_DURATIONS), fmt::join(m_alSegmentDurations, ", "));
  line(eKey_DYNAMIC_DATA_SIZE, m_nDynamicDataSize);
  return sText;
}

}  // namespace Brenlow::Streamer
