/*
 * Turns the service's TOML file into a checked cServeConfig; the first mistake found ends the load
 * with a cConfigError. loadServeConfig parses the file, then reads [service], [cluster] and each
 * [[channel]] in that order, because the later tables are checked against the database, listen
 * address and content root of the first. One cConfigReader passes through all of it and carries
 * the base folder for relative paths, which state_dir may move, so that key is read before any
 * other path. The checks also touch the disk: directories must exist and SRT passphrase files must
 * be readable.
 */
#include "tools/streamer/serve/serveConfig.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/channel/breakLength.h"
#include "tools/streamer/channel/cPlayPlan.h"
#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/cues/cCueSourceUrl.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/schedule/cChannelZone.h"
#include "tools/streamer/serve/cContentRoot.h"
#include "tools/streamer/output/outputWriters.h"
#include "tools/streamer/output/srtPassphrase.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

constexpr int64_t kMostAsRunMemoryRows = 10'000'000;
// A file smaller than this rotates every few minutes on a busy service; one larger than a TiB
// is no longer a file a person opens.
constexpr int64_t kFewestLogFileBytes = 64 << 10;
constexpr int64_t kMostLogFileBytes = int64_t{1} << 40;
// One file alone would be emptied at every rotation, losing the whole log at once.
constexpr int64_t kFewestLogFiles = 2;
constexpr int64_t kMostLogFiles = 1000;
// Both ends of these ranges are allowed values: 16 and 1000000 pass, 15 and 1000001 are refused.
constexpr int64_t kFewestEventsKept = 16;
constexpr int64_t kMostEventsKept = 1'000'000;
// A lease shorter than a few database round trips lapses under load; one longer than ten minutes
// leaves a channel dark that long.
constexpr int64_t kShortestLeaseMs = 500;
constexpr int64_t kLongestLeaseMs = 600'000;

// Every message names the file and the line, then the key, then what is wrong.
class cConfigReader {
public:
  // The path is made absolute before its parent is taken: "serve.toml" alone has an empty parent,
  // while its absolute form gives the working directory. The base is thus absolute from the start,
  // whatever the command line held.
  explicit cConfigReader(std::filesystem::path file)
      : m_file(std::move(file)), m_base(std::filesystem::absolute(m_file).parent_path()) {}

  // It never returns, so callers dereference an optional or a pointer right after the check that
  // calls it. A missing key has no node of its own; the caller then passes the source of the
  // enclosing table, and the message points at the line where that begins.
  [[noreturn]] void fail(const toml::source_region& where, const std::string& sKey, const std::string& sWhy) const {
    throw cConfigError(m_file.string() + ":" + std::to_string(where.begin.line) + ": " + sKey + ": " + sWhy);
  }

  // Looks at one level only: a nested table such as filler is checked by its own call with its own
  // prefix. A new key must be added to the caller's list as well as read, or every file that uses
  // it is refused.
  void refuseUnknownKeys(const toml::table& table, const std::string& sPrefix, const std::set<std::string>& asKnown) const {
    for (const auto& [key, node] : table)
      if (!asKnown.contains(std::string(key.str())))
        fail(key.source(), sPrefix + std::string(key.str()), "unknown key");
  }

  // An empty result means that the key is absent and nothing else, since a value of the wrong type
  // throws. Callers rely on this to apply defaults with value_or without hiding a mistyped value.
  template <typename T>
  std::optional<T> get(const toml::table& table, const std::string& sPrefix, const char* sKey) const {
    const toml::node* pNode = table.get(sKey);
    if (!pNode) return std::nullopt;
    // value_exact makes no conversions, so psi = 1 is refused as a boolean and muxrate = 5.0 as an
    // integer.
    if (const auto value = pNode->value_exact<T>()) return *value;
    fail(pNode->source(), sPrefix + sKey, std::string("must be ") + typeName<T>());
  }

  // Relative paths lie in the state folder, by default the config's own.
  std::filesystem::path resolve(const std::string& sPath) const {
    // Normalising works on the text alone, so the file need not exist yet and links are not
    // followed. With the base /etc/streamer, "../data/a.db" becomes /etc/data/a.db.
    const std::filesystem::path path(sPath);
    if (path.is_absolute()) return path.lexically_normal();
    return (m_base / path).lexically_normal();
  }
  // Paths resolved earlier keep the old base, so this has to come before the first resolve whose
  // result should lie in the state folder.
  void set_Base(std::filesystem::path base) { m_base = std::move(base); }

  const std::filesystem::path& file() const { return m_file; }

private:
  template <typename T>
  static const char* typeName() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "true or false";
    else if constexpr (std::is_same_v<T, int64_t>) return "an integer";
    else return "a number";
  }

  // Must stay declared before m_base: members are initialised in this order, and m_base is
  // computed from m_file after the constructor's argument has been moved away.
  std::filesystem::path m_file;
  std::filesystem::path m_base;
};

// Does not go through get, because a length may be written as an integer or as a decimal: both 30
// and 30.5 are accepted. A value of another type leaves the optional empty and gets the same
// message as a length out of bounds.
std::optional<double> getSeconds(const cConfigReader& reader, const toml::table& table, const std::string& sPrefix,
                                 const char* sKey) {
  const toml::node* pNode = table.get(sKey);
  if (!pNode) return std::nullopt;
  std::optional<double> value;
  if (const auto nValue = pNode->value_exact<int64_t>()) value = static_cast<double>(*nValue);
  if (const auto dValue = pNode->value_exact<double>()) value = *dValue;
  if (!value || !isBreakLength(*value)) reader.fail(pNode->source(), sPrefix + sKey, kBreakLengthRule);
  return value;
}

// Without the key, the host and port keep the defaults of cServeConfig. readCluster builds its
// default advertised address from these two fields, so they must be settled before it runs.
void readListen(const cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  const auto sListen = reader.get<std::string>(service, "service.", "listen");
  if (!sListen) return;
  // Looked up only after the early return, since get gives null for an absent key.
  const toml::source_region& where = service.get("listen")->source();
  cHostPort hostPort;
  try {
    hostPort = parseHostPort(*sListen, 0);
  } catch (const std::invalid_argument& error) {
    reader.fail(where, "service.listen", error.what());
  }
  config.sListenHost = hostPort.sHost;
  config.nListenPort = hostPort.nPort;
}

// A URL names its scheme before "://"; a SQLite file name has none.
bool hasUrlScheme(std::string_view sText) {
  const size_t nEnd = sText.find("://");
  if (nEnd == std::string_view::npos || nEnd == 0) return false;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  return std::all_of(sText.begin(), sText.begin() + static_cast<std::ptrdiff_t>(nEnd), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

void readStateDir(cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  const auto sState = reader.get<std::string>(service, "service.", "state_dir");
  if (!sState) return;
  const toml::source_region& where = service.get("state_dir")->source();
  if (sState->empty()) reader.fail(where, "service.state_dir", "must not be empty");
  const std::filesystem::path state = reader.resolve(*sState);
  // With an error code the test does not throw: a folder that cannot be examined comes back as
  // false and is reported like a missing one, with its line in the file.
  std::error_code error;
  if (!std::filesystem::is_directory(state, error)) reader.fail(where, "service.state_dir", "no such directory: " + state.string());
  config.stateDir = state;
  // Done last, so a relative state_dir is itself taken from the config's folder: "state" beside
  // /etc/streamer/serve.toml makes /etc/streamer/state the new base.
  reader.set_Base(state);
}

// Both bounds are inclusive. The default is returned without being checked against them, and the
// prefix is fixed, so this serves keys of [service] only.
int64_t getInRange(const cConfigReader& reader, const toml::table& table, const char* sKey, int64_t nLeast, int64_t nMost,
                   int64_t nDefault) {
  const auto nValue = reader.get<int64_t>(table, "service.", sKey);
  if (!nValue) return nDefault;
  if (*nValue < nLeast || *nValue > nMost)
    reader.fail(table.get(sKey)->source(), std::string("service.") + sKey,
                "must be from " + std::to_string(nLeast) + " to " + std::to_string(nMost));
  return *nValue;
}

void readLog(const cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  cServiceLogOutputs& outputs = config.logOutputs;
  if (const auto sFile = reader.get<std::string>(service, "service.", "log_file")) {
    const toml::source_region& where = service.get("log_file")->source();
    if (sFile->empty()) reader.fail(where, "service.log_file", "must not be empty");
    outputs.file = reader.resolve(*sFile);
    std::error_code error;
    // Only the parent directory has to exist; the log file itself may be absent at this point.
    if (!std::filesystem::is_directory(outputs.file->parent_path(), error))
      reader.fail(where, "service.log_file", "no such directory: " + outputs.file->parent_path().string());
  }
  // The mere presence of either key is refused when there is no file, even with a valid value, so
  // a setting without effect does not go unnoticed. This needs outputs.file to be decided first.
  for (const char* sKey : {"log_file_bytes", "log_files"})
    if (!outputs.file && service.get(sKey))
      reader.fail(service.get(sKey)->source(), std::string("service.") + sKey, "applies with log_file only");
  // The default is whatever cServiceLogOutputs already holds, passed through the signed type that
  // TOML integers have. The cast back cannot go wrong for a value from the file, as the lower
  // bound is positive.
  outputs.nFileBytes = static_cast<uint64_t>(getInRange(reader, service, "log_file_bytes", kFewestLogFileBytes,
                                                        kMostLogFileBytes, static_cast<int64_t>(outputs.nFileBytes)));
  outputs.nFiles = static_cast<size_t>(
      getInRange(reader, service, "log_files", kFewestLogFiles, kMostLogFiles, static_cast<int64_t>(outputs.nFiles)));
  outputs.bStderr = reader.get<bool>(service, "service.", "log_stderr").value_or(true);
  // bStderr can be false only when the key was written, as its default is true, so the lookup of
  // its source below finds a node.
  if (!outputs.bStderr && !outputs.file)
    reader.fail(service.get("log_stderr")->source(), "service.log_stderr", "false needs a log_file, or nothing is logged");
}

// The names a site reaches the service by besides its address, such as a DNS name of the machine.
void readHosts(const cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  const toml::node* pNode = service.get("hosts");
  if (!pNode) return;
  const toml::array* pArray = pNode->as_array();
  if (!pArray) reader.fail(pNode->source(), "service.hosts", "must be a list of host names");
  // The index is part of the reported key and counts from 0: a bad second entry is named
  // service.hosts[1], on its own line if the list is spread over several.
  for (size_t n = 0; n < pArray->size(); ++n) {
    const toml::node& entry = (*pArray)[n];
    const std::string sKey = "service.hosts[" + std::to_string(n) + "]";
    const auto sHost = entry.value_exact<std::string>();
    if (!sHost) reader.fail(entry.source(), sKey, "must be a string");
    const std::optional<cRequestGuard::cHost> host = cRequestGuard::parseHost(*sHost);
    if (!host)
      reader.fail(entry.source(), sKey, "\"" + *sHost + "\" is no host name: NAME, NAME:PORT, an IPv4 address or [IPv6]");
    config.aHosts.push_back(*host);
  }
}

// Takes the reader without const because readStateDir changes its base.
void readService(cConfigReader& reader, const toml::table& root, cServeConfig& config) {
  const toml::node* pService = root.get("service");
  const toml::table* pTable = pService ? pService->as_table() : nullptr;
  if (pService && !pTable) reader.fail(pService->source(), "service", "must be a table");
  // Stands in for a missing [service] table, so the same code runs with or without one; such a
  // file then fails at content_root, which has no default. It is a named variable because the
  // reference below must stay valid to the end of the function.
  const toml::table empty;
  const toml::table& service = pTable ? *pTable : empty;
  reader.refuseUnknownKeys(service, "service.",
                           {"listen", "hosts", "token_file", "database", "content_root", "asrun_memory_rows", "events_kept",
                            "state_dir", "log_file", "log_file_bytes", "log_files", "log_stderr"});
  // Comes before every other path of the table. With state_dir = "/var/lib/streamer" and no
  // database key, the record ends up in /var/lib/streamer/asrun.db.
  readStateDir(reader, service, config);
  readListen(reader, service, config);
  readHosts(reader, service, config);
  if (const auto nKept = reader.get<int64_t>(service, "service.", "events_kept")) {
    if (*nKept < kFewestEventsKept || *nKept > kMostEventsKept)
      reader.fail(service.get("events_kept")->source(), "service.events_kept",
                  "must be from " + std::to_string(kFewestEventsKept) + " to " + std::to_string(kMostEventsKept));
    config.nEventsKept = static_cast<size_t>(*nKept);
  }
  if (const auto sToken = reader.get<std::string>(service, "service.", "token_file")) {
    if (sToken->empty()) reader.fail(service.get("token_file")->source(), "service.token_file", "must not be empty");
    config.tokenFile = reader.resolve(*sToken);
  }
  // Only a value written in the file can be empty here, as the default is not, so the error branch
  // finds the key's node.
  const std::string sDatabase = reader.get<std::string>(service, "service.", "database").value_or("asrun.db");
  if (sDatabase.empty()) reader.fail(service.get("database")->source(), "service.database", "must not be empty");
  if (!isPostgresUrl(sDatabase) && hasUrlScheme(sDatabase))
    reader.fail(service.get("database")->source(), "service.database",
                "unknown scheme \"" + sDatabase.substr(0, sDatabase.find("://") + 3) +
                    "\": expected a SQLite file name or postgresql://...");
  // A PostgreSQL URL must not pass through resolve, which would put the base folder in front of it
  // and fold its double slash into one.
  config.sDatabase = isPostgresUrl(sDatabase) ? sDatabase : reader.resolve(sDatabase).string();
  if (const auto nRows = reader.get<int64_t>(service, "service.", "asrun_memory_rows")) {
    // An outage fills the room up to the bound, so the bound is the memory a site allows for it.
    if (*nRows < 1 || *nRows > kMostAsRunMemoryRows)
      reader.fail(service.get("asrun_memory_rows")->source(), "service.asrun_memory_rows",
                  "must be from 1 to " + std::to_string(kMostAsRunMemoryRows));
    config.nAsRunMemoryRows = static_cast<size_t>(*nRows);
  }
  readLog(reader, service, config);
  const auto sRoot = reader.get<std::string>(service, "service.", "content_root");
  // No default: the root is what keeps the API inside the content, so a site names it.
  if (!sRoot || sRoot->empty())
    reader.fail(pService ? pService->source() : root.source(), "service.content_root",
                "missing: every content directory must lie inside it");
  // Stored absolute, since readFiller later resolves each filler directory against it.
  config.contentRoot = reader.resolve(*sRoot);
  std::error_code error;
  if (!std::filesystem::is_directory(config.contentRoot, error))
    reader.fail(service.get("content_root")->source(), "service.content_root",
                "no such directory: " + config.contentRoot.string());
}

// A passphrase_file relative to the config made absolute, as every path of the config is.
std::string withAbsolutePassphraseFile(const cConfigReader& reader, const std::string& sOutput) {
  const size_t nAt = sOutput.find("passphrase_file=");
  if (nAt == std::string::npos || (sOutput[nAt - 1] != '?' && sOutput[nAt - 1] != '&')) return sOutput;
  const size_t nValue = nAt + std::string_view("passphrase_file=").size();
  // When the value is the last parameter, find returns npos, and the minimum turns that into the
  // end of the string.
  const size_t nEnd = std::min(sOutput.find('&', nValue), sOutput.size());
  const std::string sPath = sOutput.substr(nValue, nEnd - nValue);
  if (sPath.empty() || sPath.starts_with('/')) return sOutput;
  return sOutput.substr(0, nValue) + reader.resolve(sPath).string() + sOutput.substr(nEnd);
}

// Gives back the output as the rest of the service is to use it, with file paths made absolute. It
// serves a single string and each entry of a list alike, so anything that is not a string, a
// nested list included, is refused here.
std::string readOneOutput(const cConfigReader& reader, const toml::node& node, const std::string& sKey) {
  const auto sOutput = node.value_exact<std::string>();
  if (!sOutput) reader.fail(node.source(), sKey, "must be a string or a list of two rtp:// strings");
  if (sOutput->empty()) reader.fail(node.source(), sKey, "missing");
  // With the base /etc/streamer, "file:out/a.ts" becomes "file:/etc/streamer/out/a.ts". The prefix
  // is kept, and the URL checks further down are not reached.
  if (sOutput->starts_with("file:")) {
    const std::string sPath = sOutput->substr(5);
    if (sPath.empty()) reader.fail(node.source(), sKey, "file: needs a path");
    return "file:" + reader.resolve(sPath).string();
  }
  // Standard output and plain paths are for `play`: a service's output is named for what it is.
  if (!sOutput->starts_with("udp://") && !sOutput->starts_with("rtp://") && !sOutput->starts_with("srt://") &&
      !sOutput->starts_with("rist://"))
    reader.fail(node.source(), sKey, "expected file:PATH, or a udp://, rtp://, srt:// or rist:// URL");
  // Made absolute before the checks, so the passphrase file read below is the one named in the
  // returned string, whatever the working directory is.
  const std::string sAbsolute = withAbsolutePassphraseFile(reader, *sOutput);
  try {
    const cOutputTarget target = cOutputTarget::Parse(sAbsolute);
    // Read at start, so that a passphrase file the service cannot read stops it here, not at a play.
    if (target.eType == cOutputTarget::eKind::eSrt) (void)readSrtPassphrase(target);
  } catch (const std::exception& error) {
    reader.fail(node.source(), sKey, error.what());
  }
  return sAbsolute;
}

// output = "URL" or ["rtp://A", "rtp://B"]: one output, or two paths of one RTP stream.
void readOutput(const cConfigReader& reader, const toml::table& channel, const std::string& sPrefix, cChannelConfig& config) {
  const std::string sKey = sPrefix + "output";
  const toml::node* pNode = channel.get("output");
  if (!pNode) reader.fail(channel.source(), sKey, "missing");
  const toml::array* pList = pNode->as_array();
  // A node that is no list is handed on as it is, whatever its type; readOneOutput reports a
  // number or a table.
  if (!pList) {
    config.sOutput = readOneOutput(reader, *pNode, sKey);
    return;
  }
  // A list of one entry means the same as the plain string and leaves sSecondOutput untouched.
  if (pList->empty() || pList->size() > knMostPaths)
    reader.fail(pNode->source(), sKey, "a list holds one output or the two paths of one RTP stream, not " + std::to_string(pList->size()));
  config.sOutput = readOneOutput(reader, *pList->get(0), sKey);
  if (pList->size() < 2) return;
  config.sSecondOutput = readOneOutput(reader, *pList->get(1), sKey);
  try {
    // Each entry has passed its own checks by now; this one is about the pair, so its error is
    // placed at the list and not at either entry.
    checkSecondPath(cOutputTarget::Parse(config.sOutput), config.sSecondOutput);
  } catch (const std::exception& error) {
    reader.fail(pNode->source(), sKey, error.what());
  }
}

std::optional<cChannelConfig::cFiller> readFiller(const cConfigReader& reader, const toml::table& channel,
                                                  const std::string& sPrefix, const std::filesystem::path& contentRoot) {
  const toml::node* pNode = channel.get("filler");
  if (!pNode) return std::nullopt;
  const toml::table* pFiller = pNode->as_table();
  if (!pFiller) reader.fail(pNode->source(), sPrefix + "filler", "must be a table: { dir = \"...\", playtime = N }");
  const std::string sKey = sPrefix + "filler.";
  reader.refuseUnknownKeys(*pFiller, sKey, {"dir", "playtime"});
  const auto sDir = reader.get<std::string>(*pFiller, sKey, "dir");
  if (!sDir || sDir->empty()) reader.fail(pNode->source(), sKey + "dir", "missing");
  // The resolved directory is thrown away: the call is made for its exceptions alone, and the
  // filler keeps dir as the file has it. The content root must already have been read and found to
  // exist.
  try {
    (void)cContentRoot(contentRoot).ResolveDirectory(*sDir);
  } catch (const std::exception& error) {
    reader.fail(pFiller->get("dir")->source(), sKey + "dir", error.what());
  }
  const auto nPlaytime = reader.get<int64_t>(*pFiller, sKey, "playtime");
  if (!nPlaytime) reader.fail(pNode->source(), sKey + "playtime", "missing");
  // Tested while the value still has 64 bits: 2147483648 is refused here, where the cast below
  // would turn it into another number. Negative playtimes within the range are accepted.
  if (*nPlaytime < std::numeric_limits<int32_t>::min() || *nPlaytime > std::numeric_limits<int32_t>::max())
    reader.fail(pFiller->get("playtime")->source(), sKey + "playtime", "must be a 32-bit integer");
  return cChannelConfig::cFiller{*sDir, static_cast<int32_t>(*nPlaytime)};
}

cChannelConfig readChannel(const cConfigReader& reader, const toml::table& channel, size_t nIndex,
                           const std::filesystem::path& contentRoot) {
  // The index counts from 0 in file order, so the first [[channel]] is reported as channel[0],
  // even before its name is known.
  const std::string sPrefix = "channel[" + std::to_string(nIndex) + "].";
  reader.refuseUnknownKeys(channel, sPrefix,
                           {"name", "backend", "output", "platform", "header_xml", "psi", "muxrate", "breaks", "timezone",
                            "filler", "max_hold", "cues", "nodes"});
  cChannelConfig config;
  const auto sName = reader.get<std::string>(channel, sPrefix, "name");
  if (!sName) reader.fail(channel.source(), sPrefix + "name", "missing");
  if (!isChannelName(*sName))
    reader.fail(channel.get("name")->source(), sPrefix + "name", "\"" + *sName + "\" is not 1-32 of a-z, 0-9 and -");
  config.sName = *sName;
  const std::string sBackend = reader.get<std::string>(channel, sPrefix, "backend").value_or("mpeg");
  // The back end is settled before the output and the header_xml, psi and muxrate keys, as all of
  // them are checked against it.
  const auto eKind = parseBackend(sBackend);
  if (!eKind) reader.fail(channel.get("backend")->source(), sPrefix + "backend", unknownBackendMessage(sBackend));
  config.eKind = *eKind;
  readOutput(reader, channel, sPrefix, config);
  if (config.eKind != eBackend::eMpeg && cOutputTarget::Parse(config.sOutput).CarriesTransportStreamOnly())
    reader.fail(channel.get("output")->source(), sPrefix + "output",
                config.sOutput.substr(0, config.sOutput.find(':')) + ":// carries MPEG-2 packets only; use udp:// for this back end");
  config.sPlatform = reader.get<std::string>(channel, sPrefix, "platform");
  if (config.sPlatform)
    if (const std::optional<std::string> sProblem = platformProblem(*config.sPlatform))
      reader.fail(channel.get("platform")->source(), sPrefix + "platform", *sProblem);
  if (const auto sHeader = reader.get<std::string>(channel, sPrefix, "header_xml")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("header_xml")->source(), sPrefix + "header_xml", "applies to the mpeg back end only");
    // Only made absolute; whether the file exists is not tested here.
    config.headerXml = reader.resolve(*sHeader);
  }
  // On another back end the key is refused for being there at all, even as psi = false.
  if (const auto bPsi = reader.get<bool>(channel, sPrefix, "psi")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("psi")->source(), sPrefix + "psi", "applies to the mpeg back end only");
    config.bPsi = *bPsi;
  }
  // Sets the field explicitly for the other back ends, so it does not depend on the default that
  // cChannelConfig starts with.
  if (config.eKind != eBackend::eMpeg) config.bPsi = false;
  if (const auto nRate = reader.get<int64_t>(channel, sPrefix, "muxrate")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("muxrate")->source(), sPrefix + "muxrate", "applies to the mpeg back end only");
    if (*nRate <= 0) reader.fail(channel.get("muxrate")->source(), sPrefix + "muxrate", "must be a positive bit rate");
    config.nMuxRate = *nRate;
  }
  config.breakSeconds = getSeconds(reader, channel, sPrefix, "breaks");
  if (const auto sZone = reader.get<std::string>(channel, sPrefix, "timezone")) {
    // The lookup only proves that the name is known; the channel's configuration keeps the name
    // and not the zone found.
    if (!Schedule::cChannelZone::Find(*sZone))
      reader.fail(channel.get("timezone")->source(), sPrefix + "timezone",
                  "unknown timezone \"" + *sZone + "\" (an IANA name such as \"Europe/Oslo\" or \"UTC\")");
    config.sTimezone = *sZone;
  }
  config.filler = readFiller(reader, channel, sPrefix, contentRoot);
  config.maxHoldSeconds = getSeconds(reader, channel, sPrefix, "max_hold");
  if (const auto sCues = reader.get<std::string>(channel, sPrefix, "cues")) {
    // A cue source can name a passphrase file in the same way as an output, so it gets the same
    // treatment before it is parsed, and the absolute form is what is kept.
    config.sCues = withAbsolutePassphraseFile(reader, *sCues);
    try {
      (void)Cues::cCueSourceUrl::Parse(*config.sCues);
    } catch (const std::runtime_error& error) {
      reader.fail(channel.get("cues")->source(), sPrefix + "cues", error.what());
    }
  }
  // Leaving the key out keeps asNodes empty, while an empty list is an error. Whether the file has
  // a [cluster] table at all is checked by loadServeConfig, as this function does not see it.
  if (const toml::node* pNodes = channel.get("nodes")) {
    const toml::array* pList = pNodes->as_array();
    if (!pList || pList->empty()) reader.fail(pNodes->source(), sPrefix + "nodes", "must be a list of node names");
    for (size_t n = 0; n < pList->size(); ++n) {
      const toml::node& entry = (*pList)[n];
      const std::string sKey = sPrefix + "nodes[" + std::to_string(n) + "]";
      const auto sNode = entry.value_exact<std::string>();
      if (!sNode || !isChannelName(*sNode)) reader.fail(entry.source(), sKey, "must be a node name: 1-32 of a-z, 0-9 and -");
      // Compared with the entries accepted so far, which keeps the names in the order of the file.
      if (std::find(config.asNodes.begin(), config.asNodes.end(), *sNode) != config.asNodes.end())
        reader.fail(entry.source(), sKey, "\"" + *sNode + "\" is named twice");
      config.asNodes.push_back(*sNode);
    }
  }
  return config;
}

// Needs the database and listen fields of config, so readService has to have filled them. An empty
// result means a service outside a cluster, and loadServeConfig then refuses any channel that
// lists nodes.
std::optional<cClusterConfig> readCluster(const cConfigReader& reader, const toml::table& root, const cServeConfig& config) {
  const toml::node* pCluster = root.get("cluster");
  if (!pCluster) return std::nullopt;
  const toml::table* pTable = pCluster->as_table();
  if (!pTable) reader.fail(pCluster->source(), "cluster", "must be a table");
  reader.refuseUnknownKeys(*pTable, "cluster.", {"node", "lease_ms", "advertise"});
  if (!isPostgresUrl(config.sDatabase))
    reader.fail(pCluster->source(), "cluster",
                "needs service.database to be a postgresql:// URL that every node shares, not a SQLite file");
  cClusterConfig cluster;
  const auto sNode = reader.get<std::string>(*pTable, "cluster.", "node");
  if (!sNode) reader.fail(pCluster->source(), "cluster.node", "missing");
  if (!isChannelName(*sNode))
    reader.fail(pTable->get("node")->source(), "cluster.node", "\"" + *sNode + "\" is not 1-32 of a-z, 0-9 and -");
  cluster.sNode = *sNode;
  // Without the key, the lease keeps the default of cClusterConfig.
  if (const auto nLease = reader.get<int64_t>(*pTable, "cluster.", "lease_ms")) {
    if (*nLease < kShortestLeaseMs || *nLease > kLongestLeaseMs)
      reader.fail(pTable->get("lease_ms")->source(), "cluster.lease_ms",
                  "must be from " + std::to_string(kShortestLeaseMs) + " to " + std::to_string(kLongestLeaseMs));
    cluster.lease = std::chrono::milliseconds(*nLease);
  }
  const auto sAdvertise = reader.get<std::string>(*pTable, "cluster.", "advertise");
  cluster.sAdvertise = sAdvertise.value_or("http://" + config.sListenHost + ":" + std::to_string(config.nListenPort));
  if (sAdvertise) {
    const std::string_view sRest = std::string_view(*sAdvertise).substr(0, 7) == "http://"
                                       ? std::string_view(*sAdvertise).substr(7)
                                       : std::string_view();
    bool bGood = !sRest.empty() && sRest.find('/') == std::string_view::npos;
    if (bGood) {
      try {
        (void)parseHostPort(std::string(sRest), 0);
      } catch (const std::invalid_argument&) {
        // The parser's own reason is dropped, so every malformed address gets the one message that
        // shows the expected form.
        bGood = false;
      }
    }
    if (!bGood)
      reader.fail(pTable->get("advertise")->source(), "cluster.advertise",
                  "\"" + *sAdvertise + "\" is not http://HOST:PORT, the address the other nodes reach this one by");
  }
  return cluster;
}

}  // namespace

// Also the rule for node names, in [cluster] and in a channel's nodes list, so a change here
// affects both. "news-2" passes; "News", "news_2", an empty name and one of 33 characters do not.
bool isChannelName(std::string_view sName) {
  if (sName.empty() || sName.size() > 32) return false;
  // The ranges are spelled out instead of calling isalnum, so the locale cannot let other letters
  // in.
  for (const char c : sName)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

cServeConfig loadServeConfig(const std::filesystem::path& file) {
  cConfigReader reader(file);
  toml::table root;
  try {
    // A syntax error is rethrown as cConfigError in the same file and line form as the reader's
    // messages, because runServe catches that type around the load.
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& error) {
    throw cConfigError(file.string() + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  }
  cServeConfig config;
  config.file = std::filesystem::absolute(file);
  // Comes before any table is read, so a misspelled [[chanel]] is reported as an unknown key and
  // not as a missing channel.
  reader.refuseUnknownKeys(root, "", {"service", "channel", "cluster"});
  readService(reader, root, config);
  config.cluster = readCluster(reader, root, config);

  const toml::node* pChannels = root.get("channel");
  // A single [channel] table is not an array and ends in the same error as no channel at all; the
  // double brackets are what make the list.
  const toml::array* pArray = pChannels ? pChannels->as_array() : nullptr;
  if (!pArray || pArray->empty())
    reader.fail(pChannels ? pChannels->source() : root.source(), "channel", "at least one [[channel]] is needed");
  std::set<std::string> asNames;
  for (size_t n = 0; n < pArray->size(); ++n) {
    const toml::table* pTable = (*pArray)[n].as_table();
    if (!pTable) reader.fail((*pArray)[n].source(), "channel[" + std::to_string(n) + "]", "must be a table");
    cChannelConfig channel = readChannel(reader, *pTable, n, config.contentRoot);
    // insert reports false when the name is already in the set, so the error points at the later
    // of two equal names.
    if (!asNames.insert(channel.sName).second)
      reader.fail(pTable->get("name")->source(), "channel[" + std::to_string(n) + "].name",
                  "\"" + channel.sName + "\" is already the name of another channel");
    // A non-empty list proves that the nodes key is present, so its source can be taken without a
    // null test.
    if (!config.cluster && !channel.asNodes.empty())
      reader.fail(pTable->get("nodes")->source(), "channel[" + std::to_string(n) + "].nodes", "applies with [cluster] only");
    config.aChannels.push_back(std::move(channel));
  }
  return config;
}

}  // namespace Brenlow::Streamer::Tool::Serve
