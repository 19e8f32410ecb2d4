/*
 * Holds what differs between the output back ends, and works out which one a directory's
 * production belongs to. Each switch names every enumerator; the return after it is for a value
 * outside the enumeration and gives the MPEG answer. chosenBackend takes a given name through
 * parseBackend and otherwise asks backendOfFilesIn, whose exception type tells no data file from
 * several. The last two functions reword library errors for people.
 */
#include "tools/streamer/common/backendKind.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include "Streamer/Streamer.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Sets the order of the search and of the names in its errors. A new back end has to be added here
// as well as in the switches, or parseBackend and backendOfFilesIn never see it.
constexpr std::array<eBackend, 3> kBackends{eBackend::eMpeg, eBackend::eOpenTv, eBackend::eVbi};

}  // namespace

// The comparison is exact, case included: "mpeg" is found, "MPEG" is not.
std::optional<eBackend> parseBackend(std::string_view sName) {
  for (eBackend eKind : kBackends)
    if (sName == backendName(eKind)) return eKind;
  return std::nullopt;
}

std::string unknownBackendMessage(std::string_view sName) {
  return "unknown back end \"" + std::string(sName) + "\" (expected mpeg, opentv or vbi)";
}

std::string_view backendName(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return "mpeg";
    case eBackend::eOpenTv: return "opentv";
    case eBackend::eVbi: return "vbi";
  }
  return "mpeg";
}

std::string_view transportSuffix(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return cStreamerMpeg::smk_sTransportTypeSuffix;
    case eBackend::eOpenTv: return cStreamerOpen::smk_sTransportTypeSuffix;
    case eBackend::eVbi: return cStreamerVbi::smk_sTransportTypeSuffix;
  }
  return cStreamerMpeg::smk_sTransportTypeSuffix;
}

int32_t transportUnitSize(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return cStreamerMpeg::smk_nMpegPacketSize;
    // A caller has to test for this 0 before dividing by the unit size.
    case eBackend::eOpenTv: return 0;
    case eBackend::eVbi: return cStreamerVbi::smk_nVbiLineSize;
  }
  return cStreamerMpeg::smk_nMpegPacketSize;
}

int32_t transportHeaderSize(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return cStreamerMpeg::smk_nMpegHeaderSize;
    case eBackend::eOpenTv: return 0;
    case eBackend::eVbi: return cStreamerVbi::smk_nVbiHeaderSize;
  }
  return cStreamerMpeg::smk_nMpegHeaderSize;
}

bool keepsDynamicSizeAsWritten(eBackend eKind) { return eKind == eBackend::eOpenTv; }

int32_t defaultModuleSize(eBackend eKind) {
  switch (eKind) {
    // A whole number of units: with the standard's 188-byte packets, four make 752 bytes.
    case eBackend::eMpeg: return 4 * cStreamerMpeg::smk_nMpegPacketSize;
    case eBackend::eOpenTv: return 1024;
    case eBackend::eVbi: return 20 * cStreamerVbi::smk_nVbiLineSize;
  }
  return 4 * cStreamerMpeg::smk_nMpegPacketSize;
}

eBackend backendOfFilesIn(const std::filesystem::path& dir, int32_t nPlaytimeId) {
  const std::string sId = std::to_string(nPlaytimeId);
  std::string sLookedFor;
  std::string sFound;
  std::optional<eBackend> eFound;
  size_t nFound = 0;
  // Goes on after a match, so that a second data file is noticed and both can be named.
  for (eBackend eKind : kBackends) {
    const std::string sName = Streamer::cProductionConfig::DataFileName("", sId, transportSuffix(eKind));
    std::error_code error;
    sLookedFor += (sLookedFor.empty() ? "" : ", ") + sName;
    // With an error code exists does not throw; a path that cannot be examined counts as not
    // there.
    if (!std::filesystem::exists(dir / sName, error)) continue;
    sFound += (sFound.empty() ? "" : ", ") + sName;
    eFound = eKind;
    ++nFound;
  }
  // eFound holds the last match, so it is the answer only when there was exactly one.
  if (nFound == 1) return *eFound;
  if (nFound == 0)
    throw std::runtime_error("no data file of playtime " + sId + " in " + dir.string() + " (looked for " + sLookedFor +
                             "); give --backend");
  // The type matters: chosenBackend turns a runtime_error into mpeg but lets this one through.
  throw std::invalid_argument("data files of more than one back end for playtime " + sId + " in " + dir.string() +
                              ": " + sFound + "; give --backend");
}

eBackend chosenBackend(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::optional<std::string>& sBackend) {
  if (sBackend) {
    const std::optional<eBackend> eKind = parseBackend(*sBackend);
    if (!eKind) throw std::invalid_argument(unknownBackendMessage(*sBackend));
    return *eKind;
  }
  try {
    return backendOfFilesIn(dir, nPlaytimeId);
  } catch (const std::invalid_argument&) {
    // Several data files leave the choice to the user, so falling back to mpeg would hide the
    // conflict.
    throw;
  } catch (const std::runtime_error&) {
    // None present: the usual back end, whose missing file the play then names.
    return eBackend::eMpeg;
  }
}

std::unique_ptr<cStreamer> makeStreamer(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return std::make_unique<cStreamerMpeg>();
    case eBackend::eOpenTv: return std::make_unique<cStreamerOpen>();
    case eBackend::eVbi: return std::make_unique<cStreamerVbi>();
  }
  return std::make_unique<cStreamerMpeg>();
}

std::string libraryErrorText(const std::exception& error) {
  std::string sMessage = error.what();
  // The name is added only if the message lacks it, and compared before the slashes are turned,
  // while both still have the library's form. A message "cannot open" with the name a\b.ts becomes
  // "cannot open (a/b.ts)".
  if (const auto* pNotFound = dynamic_cast<const cFileNotFoundError*>(&error);
      pNotFound && !pNotFound->get_FileName().empty() && sMessage.find(pNotFound->get_FileName()) == std::string::npos)
    sMessage += " (" + pNotFound->get_FileName() + ")";
  std::replace(sMessage.begin(), sMessage.end(), '\\', '/');
  return sMessage;
}

std::string playFailureText(std::string_view sFailure) {
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"cIOError: ", "read error: "},           {"cFileNotFoundError: ", "file not found: "},
      {"cFormatError: ", "bad number: "},       {"cOverflowError: ", "number out of range: "},
      {"cXmlError: ", "XML error: "},           {"cArgumentError: ", ""},
      {"cInvalidOperationError: ", ""},         {"std::runtime_error: ", ""},
      {"std::logic_error: ", ""},               {"std::bad_alloc: ", "out of memory: "},
      {"std::exception: ", ""},                 {"unknown exception: ", ""},
  };
  // Only a prefix at the very start is replaced, and the first match ends the search: "cIOError:
  // disk full" becomes "read error: disk full", while "std::runtime_error: disk full" becomes
  // "disk full".
  for (const auto& [sKind, sWord] : kKinds)
    if (sFailure.starts_with(sKind)) {
      std::string sText = std::string(sWord) + std::string(sFailure.substr(sKind.size()));
      std::replace(sText.begin(), sText.end(), '\\', '/');
      return sText;
    }
  // A text with no listed prefix comes back unchanged, backslashes included.
  return std::string(sFailure);
}

}  // namespace Brenlow::Streamer::Tool
