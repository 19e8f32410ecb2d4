/*
 * Reads CSV text into records in one forward pass and writes fields back out with the matching
 * quoting. The reader stops at the first malformed field, and the records before it stay in the
 * result, so callers check sError first.
 */
#include "tools/streamer/schedule/csvText.h"

namespace Brenlow::Streamer::Tool::Schedule {

cCsvResult readCsv(std::string_view sText) {
  cCsvResult result;
  if (sText.starts_with("\xEF\xBB\xBF")) sText.remove_prefix(3);
  size_t nLine = 1;
  size_t nAt = 0;
  while (nAt < sText.size()) {
    cCsvRecord record{nLine, {}};
    for (;;) {
      std::string sField;
      if (nAt < sText.size() && sText[nAt] == '"') {
        // Kept apart from nLine, which moves on with line ends inside the quotes: the error names
        // the line where the quote opened.
        const size_t nOpenedOn = nLine;
        ++nAt;
        for (;;) {
          if (nAt >= sText.size()) {
            result.sError = "line " + std::to_string(nOpenedOn) + ": a quoted field is not closed";
            return result;
          }
          const char c = sText[nAt++];
          if (c == '"') {
            // Two quotes in a row are one quote of the text; a single one closes the field.
            if (nAt < sText.size() && sText[nAt] == '"') {
              sField += '"';
              ++nAt;
              continue;
            }
            break;
          }
          if (c == '\n') ++nLine;
          sField += c;
        }
        if (nAt < sText.size() && sText[nAt] != ',' && sText[nAt] != '\r' && sText[nAt] != '\n') {
          result.sError = "line " + std::to_string(nLine) + ": text after a closing quote";
          return result;
        }
      } else {
        while (nAt < sText.size() && sText[nAt] != ',' && sText[nAt] != '\r' && sText[nAt] != '\n') {
          if (sText[nAt] == '"') {
            result.sError = "line " + std::to_string(nLine) + ": a quote inside a field that is not quoted";
            return result;
          }
          sField += sText[nAt++];
        }
      }
      record.asFields.push_back(std::move(sField));
      if (nAt < sText.size() && sText[nAt] == ',') {
        ++nAt;
        continue;
      }
      break;
    }
    // CR LF, a lone LF and a lone CR each end a record.
    if (nAt < sText.size() && sText[nAt] == '\r') ++nAt;
    if (nAt < sText.size() && sText[nAt] == '\n') ++nAt;
    ++nLine;
    // A blank line is no record (a file often ends in one more line end).
    if (!(record.asFields.size() == 1 && record.asFields[0].empty())) result.aRecords.push_back(std::move(record));
  }
  return result;
}

// The quotes inside are doubled, as readCsv undoes them: say "hi" becomes "say ""hi""". An empty
// field stays empty, without quotes.
std::string csvField(std::string_view sText) {
  const bool bQuote = sText.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!sText.empty() && (sText.front() == ' ' || sText.back() == ' '));
  if (!bQuote) return std::string(sText);
  std::string sField = "\"";
  for (const char c : sText) {
    if (c == '"') sField += '"';
    sField += c;
  }
  sField += '"';
  return sField;
}

std::string csvLine(const std::vector<std::string>& asFields) {
  std::string sLine;
  for (size_t i = 0; i < asFields.size(); ++i) {
    if (i > 0) sLine += ',';
    sLine += csvField(asFields[i]);
  }
  sLine += "\r\n";
  return sLine;
}

}  // namespace Brenlow::Streamer::Tool::Schedule
