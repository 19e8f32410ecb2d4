/*
 * Reads a schedule request from JSON or CSV and refuses it whole at the first fault by throwing
 * cScheduleError. CSV is first turned into the JSON body's form, so both formats end in
 * cChecker::Check, which takes the entries in order: read the fields, check the place in time, cue
 * the content, then check breaks, soft start and id. Later steps lean on earlier ones, above all
 * on nModules, which cue sets. What the channel knows comes in through the functions of
 * cScheduleContext, and nothing is stored here.
 */
#include "tools/streamer/schedule/scheduleRequest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "tools/streamer/common/integerText.h"
#include "tools/streamer/schedule/csvText.h"
#include "tools/streamer/schedule/scheduleTime.h"

namespace Brenlow::Streamer::Tool::Schedule {

namespace {

using nlohmann::json;

// Also the column names readScheduleCsv accepts, so a key added here is at once allowed in a CSV
// header.
const std::set<std::string> kEntryKeys{"id", "start", "start_mode", "dir", "playtime", "breaks"};
const std::set<std::string> kBreakKeys{"at_ms", "ms"};
constexpr size_t kMostIdLength = 64;

bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':' || c == '@' || c == '+';
}

// Ids appear in URLs (DELETE .../schedule/ID), CSV and log lines: plain characters only.
bool isEntryId(std::string_view sId) {
  return !sId.empty() && sId.size() <= kMostIdLength && std::all_of(sId.begin(), sId.end(), isIdCharacter);
}

std::string jsonQuoted(std::string_view sText) { return json(std::string(sText)).dump(); }

// Every message of one request: "line N: " for CSV, then the entry, then what is wrong.
class cChecker {
public:
  // The context is kept by reference and the lines by pointer, so both must outlive the checker.
  // pLines is null for JSON; for CSV it holds the line of entries[n] at index n.
  cChecker(const cScheduleContext& context, const std::vector<size_t>* pLines) : m_context(context), m_pLines(pLines) {}

  [[noreturn]] void fail(const std::string& sWhat) const { throw cScheduleError(sWhat); }

  [[noreturn]] void failEntry(size_t nIndex, const std::string& sWhat) const {
    std::string sMessage;
    if (m_pLines && nIndex < m_pLines->size()) sMessage = fmt::format("line {}: ", (*m_pLines)[nIndex]);
    sMessage += fmt::format("entries[{}]", nIndex);
    if (m_sCurrentId) sMessage += " (id " + jsonQuoted(*m_sCurrentId) + ")";
    throw cScheduleError(sMessage + ": " + sWhat);
  }

  // Returns the entries only when all of them pass; the first fault throws and nothing of the
  // request comes back. Size and shape are checked before any entry is read.
  std::vector<cScheduleEntry> Check(const json& body) {
    if (!body.is_object()) fail("the body must be an object: {\"entries\": [...]}");
    for (const auto& [sKey, value] : body.items())
      if (sKey != "entries") fail("unknown key " + jsonQuoted(sKey));
    const auto found = body.find("entries");
    if (found == body.end() || !found->is_array()) fail("entries: must be an array of entries");
    if (found->empty()) fail("entries: must hold at least one entry");
    if (found->size() > kMostEntriesPerRequest)
      fail(fmt::format("entries: at most {} entries in one request", kMostEntriesPerRequest));

    std::vector<cScheduleEntry> aEntries;
    aEntries.reserve(found->size());
    std::map<std::string, size_t> ids;
    std::optional<cScheduleEntry> before;
    for (size_t n = 0; n < found->size(); ++n) {
      // Without this, a fault found before the id is read would be reported under the id of the
      // entry before.
      m_sCurrentId.reset();
      cScheduleEntry entry = readEntry((*found)[n], n);
      // Asked once, with the first start: later entries must start after the first, so only the
      // first can meet an entry kept from before the request.
      if (n == 0 && m_context.entryBefore) before = m_context.entryBefore(entry.dtStart);
      checkPlace(entry, n, n == 0 ? nullptr : &aEntries.back());
      cue(entry, n);
      checkBreaksFit(entry, n);
      checkSoftStart(entry, n, n == 0 ? nullptr : &aEntries.back(), before);
      checkId(entry, n, ids, aEntries.empty() ? entry.dtStart : aEntries.front().dtStart);
      aEntries.push_back(std::move(entry));
    }
    return aEntries;
  }

private:
  // Gives nothing for anything but a JSON integer that fits T: 1.0 and "1" are refused, and for
  // int32_t so is 3000000000.
  template <typename T>
  std::optional<T> number(const json& value) const {
    if (!value.is_number_integer()) return std::nullopt;
    // nlohmann::json parses non-negative integers as unsigned, so a value above the int64_t range
    // must be compared as uint64_t before any cast. Numbers from csvNumber are signed and take the
    // path below.
    if (value.is_number_unsigned()) {
      const auto nValue = value.get<uint64_t>();
      if (nValue > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
      return static_cast<T>(nValue);
    }
    const auto nValue = value.get<int64_t>();
    if (nValue < std::numeric_limits<T>::min() || nValue > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(nValue);
  }

  const json& required(const json& entry, size_t nIndex, const char* sKey) const {
    const auto found = entry.find(sKey);
    if (found == entry.end()) failEntry(nIndex, std::string(sKey) + ": missing");
    return *found;
  }

  std::string text(const json& entry, size_t nIndex, const char* sKey) const {
    const json& value = required(entry, nIndex, sKey);
    if (!value.is_string()) failEntry(nIndex, std::string(sKey) + ": must be a string");
    return value.get<std::string>();
  }

  cScheduleEntry readEntry(const json& value, size_t nIndex) {
    if (!value.is_object()) failEntry(nIndex, "must be an object");
    cScheduleEntry entry;
    // The id is read first, and noted before it is checked, so that later messages about this
    // entry can name it, the one refusing the id included.
    if (const auto id = value.find("id"); id != value.end()) {
      if (!id->is_string()) failEntry(nIndex, "id: must be a string");
      entry.sId = id->get<std::string>();
      m_sCurrentId = entry.sId;
      if (!isEntryId(entry.sId))
        failEntry(nIndex, fmt::format("id: must be 1-{} of letters, digits and - _ . : @ +", kMostIdLength));
    }
    for (const auto& [sKey, member] : value.items())
      if (!kEntryKeys.contains(sKey)) failEntry(nIndex, "unknown key " + jsonQuoted(sKey));

    const auto start = parseInstant(text(value, nIndex, "start"));
    if (!start) failEntry(nIndex, "start: must be " + std::string(kInstantForm));
    entry.dtStart = *start;
    const auto eMode = parseStartMode(text(value, nIndex, "start_mode"));
    if (!eMode) failEntry(nIndex, "start_mode: must be \"hard\" or \"soft\"");
    entry.eMode = *eMode;
    entry.sDir = text(value, nIndex, "dir");
    if (entry.sDir.empty()) failEntry(nIndex, "dir: must not be empty");
    // checkDir is optional; when it is not set, any directory that is not empty passes this step.
    if (const auto sProblem = m_context.checkDir ? m_context.checkDir(entry.sDir) : std::nullopt)
      failEntry(nIndex, "dir: " + *sProblem);
    const auto nPlaytime = number<int32_t>(required(value, nIndex, "playtime"));
    if (!nPlaytime) failEntry(nIndex, "playtime: must be an integer from -2147483648 to 2147483647");
    entry.nPlaytime = *nPlaytime;
    if (const auto breaks = value.find("breaks"); breaks != value.end()) entry.aBreaks = readBreaks(*breaks, nIndex);
    // Empty here means the key was absent, since isEntryId refuses an empty id. m_sCurrentId stays
    // unset, so the prefix of later messages does not show the generated id.
    if (entry.sId.empty()) entry.sId = generatedEntryId(entry.dtStart);
    return entry;
  }

  std::vector<cScheduleBreak> readBreaks(const json& value, size_t nIndex) const {
    if (!value.is_array()) failEntry(nIndex, "breaks: must be an array of {\"at_ms\": N, \"ms\": N}");
    std::vector<cScheduleBreak> aBreaks;
    for (size_t n = 0; n < value.size(); ++n) {
      const json& item = value[n];
      const std::string sName = fmt::format("breaks[{}]", n);
      if (!item.is_object()) failEntry(nIndex, sName + ": must be an object {\"at_ms\": N, \"ms\": N}");
      for (const auto& [sKey, member] : item.items())
        if (!kBreakKeys.contains(sKey)) failEntry(nIndex, sName + ": unknown key " + jsonQuoted(sKey));
      cScheduleBreak pause;
      // Both members have the same rule, so one loop checks them and writes through the pointer. 0
      // and 86400000 are both accepted.
      for (const auto& [sKey, pValue] : {std::pair{"at_ms", &pause.nAtMs}, std::pair{"ms", &pause.nMs}}) {
        const auto found = item.find(sKey);
        if (found == item.end()) failEntry(nIndex, fmt::format("{}.{}: missing", sName, sKey));
        const auto nValue = number<int64_t>(*found);
        if (!nValue || *nValue < 0 || *nValue > kMostBreakMs)
          failEntry(nIndex, fmt::format("{}.{}: must be an integer from 0 to {}", sName, sKey, kMostBreakMs));
        *pValue = *nValue;
      }
      // at_ms counts within the content, so the length of the break before does not matter: 60000
      // for 120000 ms may be followed by 61000, but not by 60000 again.
      if (!aBreaks.empty() && pause.nAtMs <= aBreaks.back().nAtMs)
        failEntry(nIndex, fmt::format("{}.at_ms: must come after breaks[{}] at {} ms", sName, n - 1, aBreaks.back().nAtMs));
      aBreaks.push_back(pause);
    }
    return aBreaks;
  }

  // Starts must rise strictly through the request. storeSchedule relies on this when it takes the
  // first entry's start as the point from which to replace. A start equal to dtNow is accepted.
  void checkPlace(const cScheduleEntry& entry, size_t nIndex, const cScheduleEntry* pPrevious) const {
    if (pPrevious && entry.dtStart == pPrevious->dtStart)
      failEntry(nIndex, fmt::format("start: at the same instant as entries[{}]", nIndex - 1));
    if (pPrevious && entry.dtStart < pPrevious->dtStart)
      failEntry(nIndex, fmt::format("start: out of order, before the start of entries[{}] ({})", nIndex - 1,
                                    instantText(pPrevious->dtStart)));
    if (entry.dtStart < m_context.dtNow)
      failEntry(nIndex, fmt::format("start: lies in the past (now is {})", instantText(m_context.dtNow)));
  }

  // Fills in nModules, which checkBreaksFit needs. The answer is kept per directory and playtime
  // for the life of the checker, so content that fifty entries share is cued once.
  void cue(cScheduleEntry& entry, size_t nIndex) {
    const auto key = std::pair{entry.sDir, entry.nPlaytime};
    auto found = m_cued.find(key);
    if (found == m_cued.end()) {
      if (!m_context.cueContent) failEntry(nIndex, "content does not cue: nothing to cue it with");
      found = m_cued.emplace(key, m_context.cueContent(entry.sDir, entry.nPlaytime)).first;
    }
    if (const auto* pProblem = std::get_if<std::string>(&found->second))
      failEntry(nIndex, "content does not cue: " + *pProblem);
    entry.nModules = std::get<int64_t>(found->second);
    if (entry.nModules <= 0) failEntry(nIndex, "content does not cue: it holds no module");
  }

  void checkBreaksFit(const cScheduleEntry& entry, size_t nIndex) const {
    // The end itself is outside: with content of 60000 ms a break at 59999 passes and one at 60000
    // is refused.
    const int64_t nContentMs = entry.nModules * modulePeriod().count();
    for (size_t n = 0; n < entry.aBreaks.size(); ++n)
      if (entry.aBreaks[n].nAtMs >= nContentMs)
        failEntry(nIndex, fmt::format("breaks[{}].at_ms: {} lies at or beyond the end of the content ({} modules, {} ms)",
                                      n, entry.aBreaks[n].nAtMs, entry.nModules, nContentMs));
  }

  // A soft start follows the play before it, so it must not be planned inside it.
  void checkSoftStart(const cScheduleEntry& entry, size_t nIndex, const cScheduleEntry* pPrevious,
                      const std::optional<cScheduleEntry>& before) const {
    if (entry.eMode != eStartMode::SOFT) return;
    if (pPrevious) {
      if (entry.dtStart < pPrevious->PlannedEnd())
        failEntry(nIndex, fmt::format("start: a soft start must not lie before the planned end of entries[{}] ({})",
                                      nIndex - 1, instantText(pPrevious->PlannedEnd())));
      return;
    }
    if (!before || before->eState == eEntryState::SKIPPED) return;
    // An ended entry counts with its real end; otherwise the end is reckoned from the real start
    // if there is one. Planned for 09:00, started at 09:02 and 30 minutes long, it ends at 09:32:
    // a soft start at 09:31 is refused, one at 09:32 accepted.
    const tUtcTime dtEnd = before->eState == eEntryState::ENDED && before->dtEnded
                               ? *before->dtEnded
                               : before->dtStarted.value_or(before->dtStart) + before->PlannedLength();
    if (entry.dtStart < dtEnd)
      failEntry(nIndex, fmt::format("start: a soft start must not lie before the planned end of the entry {} before "
                                    "it ({})",
                                    jsonQuoted(before->sId), instantText(dtEnd)));
  }

  // First come the ids within the request, generated ones included, then those of the channel.
  // With a first start of 10:00, an id kept by an entry at 09:00 is refused, while one kept at
  // 11:00 may come again.
  void checkId(const cScheduleEntry& entry, size_t nIndex, std::map<std::string, size_t>& ids,
               tUtcTime dtFirstStart) const {
    const auto [found, bNew] = ids.emplace(entry.sId, nIndex);
    if (!bNew) failEntry(nIndex, fmt::format("id: {} is also the id of entries[{}]", jsonQuoted(entry.sId), found->second));
    if (!m_context.entryStartOfId) return;
    // An entry the request replaces may keep its id; one before the request stays, and so does its id.
    if (const auto dtKept = m_context.entryStartOfId(entry.sId); dtKept && *dtKept < dtFirstStart)
      failEntry(nIndex, fmt::format("id: {} already names the entry at {}", jsonQuoted(entry.sId), instantText(*dtKept)));
  }

  const cScheduleContext& m_context;
  const std::vector<size_t>* m_pLines;
  std::optional<std::string> m_sCurrentId;
  std::map<std::pair<std::string, int32_t>, std::variant<int64_t, std::string>> m_cued;
};

// "60000:30000;120000:30000" as the body's [{"at_ms": 60000, "ms": 30000}, ...]; nothing when it
// is not of that form.
std::optional<json> csvBreaks(std::string_view sText) {
  json breaks = json::array();
  if (sText.empty()) return breaks;
  size_t nAt = 0;
  for (;;) {
    // find gives npos after the last ';', and min turns that into the end of the text. In the 24
    // characters of "60000:30000;120000:30000" the parts run from 0 to 11 and from 12 to 24. A
    // trailing ';' leaves an empty part, which is refused for lack of a ':'.
    const size_t nEnd = std::min(sText.find(';', nAt), sText.size());
    const std::string_view sPart = sText.substr(nAt, nEnd - nAt);
    const size_t nColon = sPart.find(':');
    if (nColon == std::string_view::npos) return std::nullopt;
    json pause = json::object();
    for (const auto& [sKey, sNumber] : {std::pair{"at_ms", sPart.substr(0, nColon)}, std::pair{"ms", sPart.substr(nColon + 1)}}) {
      const std::optional<int64_t> nValue = parseInteger<int64_t>(sNumber);
      if (!nValue) return std::nullopt;
      pause[sKey] = *nValue;
    }
    breaks.push_back(std::move(pause));
    if (nEnd == sText.size()) return breaks;
    nAt = nEnd + 1;
  }
}

// A CSV field for a JSON integer: the number when the text is one, else the text, which the
// checks then refuse with the body's own message.
json csvNumber(const std::string& sText) {
  if (const std::optional<int64_t> nValue = parseInteger<int64_t>(sText)) return *nValue;
  return sText;
}

}  // namespace

std::string generatedEntryId(tUtcTime dtStart) {
  // "2026-12-24T09:00:00.000Z" without its "-" and ":".
  std::string sId = instantText(dtStart);
  std::erase_if(sId, [](char c) { return c == '-' || c == ':'; });
  return sId;
}

std::vector<cScheduleEntry> checkSchedule(const nlohmann::json& body, const cScheduleContext& context) {
  return cChecker(context, nullptr).Check(body);
}

std::vector<cScheduleEntry> readScheduleJson(std::string_view sBody, const cScheduleContext& context) {
  json body;
  try {
    body = json::parse(sBody);
  } catch (const json::parse_error& error) {
    throw cScheduleError(std::string("the body is not JSON: ") + error.what());
  }
  return checkSchedule(body, context);
}

std::vector<cScheduleEntry> readScheduleCsv(std::string_view sText, const cScheduleContext& context) {
  const cCsvResult csv = readCsv(sText);
  if (csv.sError) throw cScheduleError(*csv.sError);
  if (csv.aRecords.empty()) throw cScheduleError("line 1: the header line id,start,start_mode,dir,playtime,breaks is missing");
  const cCsvRecord& header = csv.aRecords.front();
  std::set<std::string> asColumns;
  for (const std::string& sColumn : header.asFields) {
    if (!kEntryKeys.contains(sColumn))
      throw cScheduleError(fmt::format("line {}: unknown column {} (the columns are id,start,start_mode,dir,playtime,breaks)",
                                       header.nLine, jsonQuoted(sColumn)));
    if (!asColumns.insert(sColumn).second)
      throw cScheduleError(fmt::format("line {}: the column {} comes twice", header.nLine, jsonQuoted(sColumn)));
  }
  // Every record is turned into JSON before Check runs, so a row with the wrong field count or
  // unreadable breaks is reported ahead of a bad value in an earlier row.
  json entries = json::array();
  std::vector<size_t> anLines;
  for (size_t nRecord = 1; nRecord < csv.aRecords.size(); ++nRecord) {
    const cCsvRecord& record = csv.aRecords[nRecord];
    if (record.asFields.size() != header.asFields.size())
      throw cScheduleError(fmt::format("line {}: {} fields where the header names {}", record.nLine,
                                       record.asFields.size(), header.asFields.size()));
    json entry = json::object();
    std::optional<std::string> sBreaks;
    // A column missing from the header just leaves its key out; required then reports a needed one
    // as missing.
    for (size_t n = 0; n < header.asFields.size(); ++n) {
      const std::string& sColumn = header.asFields[n];
      // An empty id field is dropped like an absent key, so the entry gets a generated id instead
      // of being refused.
      const std::string& sField = record.asFields[n];
      if (sColumn == "playtime") entry[sColumn] = csvNumber(sField);
      else if (sColumn == "breaks") sBreaks = sField;
      else if (sColumn != "id" || !sField.empty()) entry[sColumn] = sField;
    }
    if (sBreaks) {
      const auto breaks = csvBreaks(*sBreaks);
      if (!breaks) {
        // No cChecker exists yet, so the message is put together here in the form failEntry gives
        // it. Record 0 is the header, hence entries[nRecord - 1].
        std::string sWho = fmt::format("line {}: entries[{}]", record.nLine, nRecord - 1);
        if (const auto id = entry.find("id"); id != entry.end()) sWho += " (id " + jsonQuoted(id->get<std::string>()) + ")";
        throw cScheduleError(sWho + ": breaks: must be at_ms:ms;at_ms:ms, e.g. 600000:120000;1500000:120000");
      }
      if (!breaks->empty()) entry["breaks"] = *breaks;
    }
    entries.push_back(std::move(entry));
    anLines.push_back(record.nLine);
  }
  return cChecker(context, &anLines).Check(json{{"entries", std::move(entries)}});
}

}  // namespace Brenlow::Streamer::Tool::Schedule
