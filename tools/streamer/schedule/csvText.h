#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer::Tool::Schedule {

// CSV as RFC 4180 has it: fields split by ",", records by CR LF (a lone LF is taken too), a field
// in double quotes may hold commas, line ends and "" for a quote. A UTF-8 byte-order mark at the
// start is skipped, since spreadsheet programs write one.
struct cCsvRecord {
  size_t nLine = 0;  // the line it begins on, from 1
  std::vector<std::string> asFields;
};

struct cCsvResult {
  std::vector<cCsvRecord> aRecords;
  std::optional<std::string> sError;  // "line N: ..." for text that is not CSV
};

cCsvResult readCsv(std::string_view sText);

// One field as written: quoted when it holds a comma, a quote, a line end or leading or trailing
// space, so that any CSV reader gives the text back.
std::string csvField(std::string_view sText);
// Fields joined into one record, ended by CR LF.
std::string csvLine(const std::vector<std::string>& asFields);

}  // namespace Brenlow::Streamer::Tool::Schedule
