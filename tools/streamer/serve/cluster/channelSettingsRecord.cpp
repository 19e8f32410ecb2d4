/*
 * Turns a channel's configuration into a JSON object and compares two such objects key by key, so
 * that one node's settings can be held against those recorded for the cluster. Building the object
 * strips the output URLs of their machine-bound parameters and reads the header file in, so a
 * missing file surfaces here as an exception. The comparison stops at the first difference and
 * returns it as text for a message.
 */
#include "tools/streamer/serve/cluster/channelSettingsRecord.h"

#include <fstream>
#include <iterator>
#include <set>

#include "tools/streamer/common/backendKind.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

namespace {

// The URL without the parameters that name this machine's own address or interface.
std::string sharedPartOf(const std::string& sOutput) {
  const size_t nQuery = sOutput.find('?');
  if (nQuery == std::string::npos) return sOutput;
  std::string sShared = sOutput.substr(0, nQuery);
  char cSeparator = '?';
  size_t nAt = nQuery + 1;
  while (nAt <= sOutput.size()) {
    // The last parameter has no '&' after it: min turns npos into the text's end, nAt becomes size
    // + 1 and the loop stops.
    const size_t nEnd = std::min(sOutput.find('&', nAt), sOutput.size());
    const std::string sParameter = sOutput.substr(nAt, nEnd - nAt);
    if (!sParameter.starts_with("localaddr=") && !sParameter.starts_with("iface=") && !sParameter.empty()) {
      // '?' stays the separator until a parameter is kept: "?localaddr=A&ttl=4&iface=B" becomes
      // "?ttl=4", and a URL left with no parameter ends without a '?'.
      sShared += cSeparator + sParameter;
      cSeparator = '&';
    }
    nAt = nEnd + 1;
  }
  return sShared;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // Throwing keeps an unreadable file from being compared as if it were an empty one.
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string shown(const nlohmann::json& value) {
  if (value.is_null()) return "not set";
  const std::string sText = value.dump();
  // The limit counts the dumped text, quotes included, and keeps a whole header document out of
  // the message.
  return sText.size() > 80 ? "other content" : sText;
}

}  // namespace

nlohmann::json channelSettingsRecord(const cChannelConfig& config) {
  using nlohmann::json;
  json record = json::object();
  record["backend"] = std::string(backendName(config.eKind));
  // One output is recorded as a string, two as an array in their order, so adding or swapping
  // outputs counts as a difference.
  if (config.sSecondOutput.empty())
    record["output"] = sharedPartOf(config.sOutput);
  else
    record["output"] = json::array({sharedPartOf(config.sOutput), sharedPartOf(config.sSecondOutput)});
  // An unset option is recorded as null and its key stays in the object.
  record["platform"] = config.sPlatform ? json(*config.sPlatform) : json();
  record["header_xml"] = config.headerXml ? json(fileText(*config.headerXml)) : json();
  record["psi"] = config.bPsi;
  record["muxrate"] = config.nMuxRate ? json(*config.nMuxRate) : json();
  record["breaks"] = config.breakSeconds ? json(*config.breakSeconds) : json();
  record["timezone"] = config.sTimezone;
  record["filler"] = config.filler ? json::object({{"dir", config.filler->sDir}, {"playtime", config.filler->nPlaytime}}) : json();
  record["max_hold"] = config.maxHoldSeconds ? json(*config.maxHoldSeconds) : json();
  record["nodes"] = config.asNodes;
  return record;
}

std::optional<std::string> settingsDifference(const nlohmann::json& here, const nlohmann::json& recorded) {
  std::set<std::string> asKeys;
  for (const auto& [sKey, value] : here.items()) asKeys.insert(sKey);
  for (const auto& [sKey, value] : recorded.items()) asKeys.insert(sKey);
  // The set is sorted, so the key reported is the first by name, whichever side has it.
  for (const std::string& sKey : asKeys) {
    // A key absent on one side counts as null, so it equals a setting recorded as not set.
    const nlohmann::json mine = here.contains(sKey) ? here.at(sKey) : nlohmann::json();
    const nlohmann::json theirs = recorded.contains(sKey) ? recorded.at(sKey) : nlohmann::json();
    if (mine != theirs) return sKey + " is " + shown(mine) + " here, but " + shown(theirs) + " on the cluster's record";
  }
  return std::nullopt;
}

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
