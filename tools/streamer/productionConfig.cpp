/*
 * Turns the text of a configuration file into a cProductionConfig, one line at a time.
 * parseProductionConfig cuts off a line, trims it, picks the key by its prefix and hands what
 * follows the colon to a cLineParser, which converts it or throws with the file name and line
 * number. Lines with other keys are passed over. The dynamic size is settled after the last line,
 * because the values it depends on may come in any order.
 */
#include "tools/streamer/productionConfig.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "tools/streamer/productionFiles.h"

namespace Brenlow::Streamer::Tool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only; false when there are none or the value leaves int32.
bool digitsToInt32(std::string_view sDigits, bool bNegative, int32_t& nValue) {
  if (sDigits.empty()) return false;
  int64_t n = 0;
  for (char c : sDigits) {
    if (!isDigit(c)) return false;
    n = n * 10 + (c - '0');
    // Stops while n is still far inside 64 bits, however long the run of digits. One more than the
    // int32 maximum passes here because -2147483648 needs it; the range test after the sign is
    // applied rejects it for a positive number.
    if (n > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (bNegative) n = -n;
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) return false;
  nValue = static_cast<int32_t>(n);
  return true;
}

// Holds views of the file name and the line, so it must not outlive the text they point into.
class cLineParser {
public:
  cLineParser(std::string_view sFileName, size_t nLine, std::string_view sLine)
      : m_sFileName(sFileName), m_nLine(nLine), m_sLine(sLine) {}

  // The leading run of digits.
  int32_t number(std::string_view sValue) const {
    size_t n = 0;
    while (n < sValue.size() && isDigit(sValue[n])) ++n;
    int32_t nValue = 0;
    // "12 modules" gives 12; an empty value or "-5" has no leading digit and throws.
    if (!digitsToInt32(sValue.substr(0, n), false, nValue)) fail("expected a number");
    return nValue;
  }

  // Any one non-digit separates two numbers; the character after it opens the next piece.
  void durations(std::string_view sValue, std::vector<int32_t>& alDurations) const {
    size_t s = 0;
    size_t p = 0;
    while (p < sValue.size()) {
      if (isDigit(sValue[p])) {
        ++p;
      } else {
        alDurations.push_back(piece(sValue.substr(s, p - s)));
        s = p + 1;
        // In "10, 20" the comma at 2 closes "10", s becomes 3 and p becomes 4. The blank at 3 is
        // thus not tested as a separator but stays at the front of " 20", where piece() strips it.
        p += 2;
      }
    }
    // The last number has no separator behind it. After a trailing separator s has reached the
    // end, and nothing is added.
    if (s < sValue.size()) alDurations.push_back(piece(sValue.substr(s)));
  }

private:
  int32_t piece(std::string_view sPiece) const {
    bool bNegative = false;
    // A piece may open with one blank or one sign, not both; what remains must be digits.
    if (!sPiece.empty() && (isBlank(sPiece.front()) || sPiece.front() == '+' || sPiece.front() == '-')) {
      bNegative = sPiece.front() == '-';
      sPiece.remove_prefix(1);
    }
    int32_t nValue = 0;
    if (!digitsToInt32(sPiece, bNegative, nValue)) fail("expected a list of numbers");
    return nValue;
  }

  [[noreturn]] void fail(std::string_view sWhat) const {
    throw std::runtime_error(std::string(m_sFileName) + " line " + std::to_string(m_nLine) + ": " +
                             std::string(sWhat) + " in \"" + std::string(m_sLine) + "\"");
  }

  std::string_view m_sFileName;
  size_t m_nLine;
  std::string_view m_sLine;
};

}  // namespace

cProductionConfig parseProductionConfig(std::string_view sText, eBackend eKind, std::string_view sFileName) {
  // A UTF-8 byte order mark would keep the first line from matching its key.
  if (sText.starts_with("\xEF\xBB\xBF")) sText.remove_prefix(3);
  cProductionConfig config;
  int32_t nDataTypeOfThisFile = 0;
  size_t nLine = 0;
  while (!sText.empty()) {
    const size_t nEnd = sText.find_first_of("\r\n");
    std::string_view sRaw = sText.substr(0, nEnd);
    if (nEnd == std::string_view::npos) {
      sText = {};
    } else {
      // CR LF is one line end, so nLine stays right in error messages; a lone CR or LF also ends a
      // line.
      const bool bCrLf = sText[nEnd] == '\r' && nEnd + 1 < sText.size() && sText[nEnd + 1] == '\n';
      sText.remove_prefix(nEnd + (bCrLf ? 2 : 1));
    }
    ++nLine;
    const std::string_view sLine = trim(sRaw);
    const size_t nColon = sLine.find(':');
    // Without a colon the whole line is the value, so a known key then throws on its own first
    // letter instead of passing as zero.
    const std::string_view sValue = nColon == std::string_view::npos ? sLine : trim(sLine.substr(nColon + 1));
    const cLineParser parser(sFileName, nLine, sLine);
    if (sLine.starts_with("transportModuleSize")) {
      config.nTransportModuleSize = parser.number(sValue);
    } else if (sLine.starts_with("currentDataTypeModuleSize")) {
      config.nStaticDataSize = parser.number(sValue);
    } else if (sLine.starts_with("dataType")) {
      nDataTypeOfThisFile = parser.number(sValue);
      config.nDataType = nDataTypeOfThisFile;
    } else if (sLine.starts_with("segmentDurations")) {
      // A repeated key appends to the list here, while for the other keys the later line replaces
      // the earlier.
      parser.durations(sValue, config.alSegmentDurations);
      config.bUsesSegments = true;
    } else if (sLine.starts_with("dynamicDataSize")) {
      config.nDynamicDataSize = parser.number(sValue);
    }
  }
  // OpenTV takes the dynamic size as written; the others derive it from the data type.
  if (eKind != eBackend::eOpenTv) {
    // With a transport size of 564 and a static size of 376, type 0 gives 188 and type 1 gives
    // 376. Other types keep the size as written, or 0.
    if (nDataTypeOfThisFile == 0)
      config.nDynamicDataSize = config.nTransportModuleSize - config.nStaticDataSize;
    else if (nDataTypeOfThisFile == 1)
      config.nDynamicDataSize = config.nStaticDataSize;
  }
  return config;
}

cProductionConfig readProductionConfig(const std::filesystem::path& file, eBackend eKind) {
  return parseProductionConfig(readTextFile(file), eKind, file.string());
}

}  // namespace Brenlow::Streamer::Tool
