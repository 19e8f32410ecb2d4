#include "tools/streamer/serve/serveConfig.h"

#include <toml++/toml.h>

#include <cmath>
#include <set>

#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/output/cOutputTarget.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

constexpr int64_t kMostAsRunMemoryRows = 10'000'000;
constexpr int64_t kFewestEventsKept = 16;
constexpr int64_t kMostEventsKept = 1'000'000;

// Every message names the file and the line, then the key, then what is wrong.
class cConfigReader {
public:
  explicit cConfigReader(std::filesystem::path file) : m_file(std::move(file)) {}

  [[noreturn]] void fail(const toml::source_region& where, const std::string& sKey, const std::string& sWhy) const {
    throw cConfigError(m_file.string() + ":" + std::to_string(where.begin.line) + ": " + sKey + ": " + sWhy);
  }

  void refuseUnknownKeys(const toml::table& table, const std::string& sPrefix, const std::set<std::string>& asKnown) const {
    for (const auto& [key, node] : table)
      if (!asKnown.contains(std::string(key.str())))
        fail(key.source(), sPrefix + std::string(key.str()), "unknown key");
  }

  template <typename T>
  std::optional<T> get(const toml::table& table, const std::string& sPrefix, const char* sKey) const {
    const toml::node* pNode = table.get(sKey);
    if (!pNode) return std::nullopt;
    if (const auto value = pNode->value_exact<T>()) return *value;
    fail(pNode->source(), sPrefix + sKey, std::string("must be ") + typeName<T>());
  }

  std::filesystem::path resolve(const std::string& sPath) const {
    const std::filesystem::path path(sPath);
    if (path.is_absolute()) return path.lexically_normal();
    return (std::filesystem::absolute(m_file).parent_path() / path).lexically_normal();
  }

  const std::filesystem::path& file() const { return m_file; }

private:
  template <typename T>
  static const char* typeName() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "true or false";
    else if constexpr (std::is_same_v<T, int64_t>) return "an integer";
    else return "a number";
  }

  std::filesystem::path m_file;
};

std::optional<double> getSeconds(const cConfigReader& reader, const toml::table& table, const std::string& sPrefix,
                                 const char* sKey) {
  const toml::node* pNode = table.get(sKey);
  if (!pNode) return std::nullopt;
  std::optional<double> value;
  if (const auto nValue = pNode->value_exact<int64_t>()) value = static_cast<double>(*nValue);
  if (const auto dValue = pNode->value_exact<double>()) value = *dValue;
  if (!value || !std::isfinite(*value) || *value < 0 || *value > 86400.0)
    reader.fail(pNode->source(), sPrefix + sKey, "must be a number of seconds from 0 to 86400");
  return value;
}

void readListen(const cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  const auto sListen = reader.get<std::string>(service, "service.", "listen");
  if (!sListen) return;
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

// The names a site reaches the service by besides its address, such as a DNS name of the machine.
void readHosts(const cConfigReader& reader, const toml::table& service, cServeConfig& config) {
  const toml::node* pNode = service.get("hosts");
  if (!pNode) return;
  const toml::array* pArray = pNode->as_array();
  if (!pArray) reader.fail(pNode->source(), "service.hosts", "must be a list of host names");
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

void readService(const cConfigReader& reader, const toml::table& root, cServeConfig& config) {
  const toml::node* pService = root.get("service");
  const toml::table* pTable = pService ? pService->as_table() : nullptr;
  if (pService && !pTable) reader.fail(pService->source(), "service", "must be a table");
  const toml::table empty;
  const toml::table& service = pTable ? *pTable : empty;
  reader.refuseUnknownKeys(service, "service.",
                           {"listen", "hosts", "token_file", "database", "content_root", "asrun_memory_rows", "events_kept"});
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
  const std::string sDatabase = reader.get<std::string>(service, "service.", "database").value_or("asrun.db");
  if (sDatabase.empty()) reader.fail(service.get("database")->source(), "service.database", "must not be empty");
  config.sDatabase = sDatabase.starts_with("postgresql://") || sDatabase.starts_with("postgres://")
                         ? sDatabase
                         : reader.resolve(sDatabase).string();
  if (const auto nRows = reader.get<int64_t>(service, "service.", "asrun_memory_rows")) {
    // An outage fills the room up to the bound, so the bound is the memory a site allows for it.
    if (*nRows < 1 || *nRows > kMostAsRunMemoryRows)
      reader.fail(service.get("asrun_memory_rows")->source(), "service.asrun_memory_rows",
                  "must be from 1 to " + std::to_string(kMostAsRunMemoryRows));
    config.nAsRunMemoryRows = static_cast<size_t>(*nRows);
  }
  const auto sRoot = reader.get<std::string>(service, "service.", "content_root");
  // No default: the root is what keeps the API inside the content, so a site names it.
  if (!sRoot || sRoot->empty())
    reader.fail(pService ? pService->source() : root.source(), "service.content_root",
                "missing: every content directory must lie inside it");
  config.contentRoot = reader.resolve(*sRoot);
  std::error_code error;
  if (!std::filesystem::is_directory(config.contentRoot, error))
    reader.fail(service.get("content_root")->source(), "service.content_root",
                "no such directory: " + config.contentRoot.string());
}

std::string readOutput(const cConfigReader& reader, const toml::table& channel, const std::string& sPrefix) {
  const auto sOutput = reader.get<std::string>(channel, sPrefix, "output");
  if (!sOutput || sOutput->empty()) reader.fail(channel.source(), sPrefix + "output", "missing");
  const toml::source_region& where = channel.get("output")->source();
  if (sOutput->starts_with("file:")) {
    const std::string sPath = sOutput->substr(5);
    if (sPath.empty()) reader.fail(where, sPrefix + "output", "file: needs a path");
    return "file:" + reader.resolve(sPath).string();
  }
  // Standard output and plain paths are for `play`: a service's output is named for what it is.
  if (!sOutput->starts_with("udp://") && !sOutput->starts_with("rtp://"))
    reader.fail(where, sPrefix + "output", "expected file:PATH, udp://HOST:PORT?... or rtp://HOST:PORT?...");
  try {
    (void)cOutputTarget::Parse(*sOutput);
  } catch (const std::exception& error) {
    reader.fail(where, sPrefix + "output", error.what());
  }
  return *sOutput;
}

cChannelConfig readChannel(const cConfigReader& reader, const toml::table& channel, size_t nIndex) {
  const std::string sPrefix = "channel[" + std::to_string(nIndex) + "].";
  reader.refuseUnknownKeys(channel, sPrefix,
                           {"name", "backend", "output", "platform", "header_xml", "psi", "muxrate", "breaks"});
  cChannelConfig config;
  const auto sName = reader.get<std::string>(channel, sPrefix, "name");
  if (!sName) reader.fail(channel.source(), sPrefix + "name", "missing");
  if (!isChannelName(*sName))
    reader.fail(channel.get("name")->source(), sPrefix + "name", "\"" + *sName + "\" is not 1-32 of a-z, 0-9 and -");
  config.sName = *sName;
  const std::string sBackend = reader.get<std::string>(channel, sPrefix, "backend").value_or("mpeg");
  const auto eKind = parseBackend(sBackend);
  if (!eKind) reader.fail(channel.get("backend")->source(), sPrefix + "backend", unknownBackendMessage(sBackend));
  config.eKind = *eKind;
  config.sOutput = readOutput(reader, channel, sPrefix);
  if (config.eKind != eBackend::eMpeg && config.sOutput.starts_with("rtp://"))
    reader.fail(channel.get("output")->source(), sPrefix + "output",
                "rtp:// carries MPEG-2 packets only; use udp:// for this back end");
  config.sPlatform = reader.get<std::string>(channel, sPrefix, "platform");
  if (const auto sHeader = reader.get<std::string>(channel, sPrefix, "header_xml")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("header_xml")->source(), sPrefix + "header_xml", "applies to the mpeg back end only");
    config.headerXml = reader.resolve(*sHeader);
  }
  if (const auto bPsi = reader.get<bool>(channel, sPrefix, "psi")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("psi")->source(), sPrefix + "psi", "applies to the mpeg back end only");
    config.bPsi = *bPsi;
  }
  if (config.eKind != eBackend::eMpeg) config.bPsi = false;
  if (const auto nRate = reader.get<int64_t>(channel, sPrefix, "muxrate")) {
    if (config.eKind != eBackend::eMpeg)
      reader.fail(channel.get("muxrate")->source(), sPrefix + "muxrate", "applies to the mpeg back end only");
    if (*nRate <= 0) reader.fail(channel.get("muxrate")->source(), sPrefix + "muxrate", "must be a positive bit rate");
    config.nMuxRate = *nRate;
  }
  config.breakSeconds = getSeconds(reader, channel, sPrefix, "breaks");
  return config;
}

}  // namespace

bool isChannelName(std::string_view sName) {
  if (sName.empty() || sName.size() > 32) return false;
  for (const char c : sName)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

cServeConfig loadServeConfig(const std::filesystem::path& file) {
  const cConfigReader reader(file);
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& error) {
    throw cConfigError(file.string() + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  }
  cServeConfig config;
  config.file = std::filesystem::absolute(file);
  reader.refuseUnknownKeys(root, "", {"service", "channel"});
  readService(reader, root, config);

  const toml::node* pChannels = root.get("channel");
  const toml::array* pArray = pChannels ? pChannels->as_array() : nullptr;
  if (!pArray || pArray->empty())
    reader.fail(pChannels ? pChannels->source() : root.source(), "channel", "at least one [[channel]] is needed");
  std::set<std::string> asNames;
  for (size_t n = 0; n < pArray->size(); ++n) {
    const toml::table* pTable = (*pArray)[n].as_table();
    if (!pTable) reader.fail((*pArray)[n].source(), "channel[" + std::to_string(n) + "]", "must be a table");
    cChannelConfig channel = readChannel(reader, *pTable, n);
    if (!asNames.insert(channel.sName).second)
      reader.fail(pTable->get("name")->source(), "channel[" + std::to_string(n) + "].name",
                  "\"" + channel.sName + "\" is already the name of another channel");
    config.aChannels.push_back(std::move(channel));
  }
  return config;
}

}  // namespace Brenlow::Streamer::Tool::Serve
