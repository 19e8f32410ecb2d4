#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "tools/streamer/serve/serveConfig.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

// A channel's settings as they take effect, defaults included, by the config's key: what every
// node of a cluster must have alike for the channel, and what the database records of it. The
// output's localaddr and iface are the machine's own, so they are left out; header_xml counts by
// its content, wherever the file lies.
nlohmann::json channelSettingsRecord(const cChannelConfig& config);

// "KEY is V here, but R on the cluster's record" for the first key that differs, or nothing.
std::optional<std::string> settingsDifference(const nlohmann::json& here, const nlohmann::json& recorded);

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
