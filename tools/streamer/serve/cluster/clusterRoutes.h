#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/streamer/serve/cApiContext.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Brenlow::Streamer::Tool::Serve::Cluster {

// Any node answers any call: a request for a channel that another node owns is carried to that
// node's advertised address, with the token, and answered with its answer. True when answered so,
// or when a control call is refused (503) because no node other than this one may carry it out
// and this one is not on air with the channel (a standby never carries out a call); false when
// this node is to answer: no cluster, the channel on air here, or a read that cannot go to the
// owner. A request another node forwarded never goes on.
bool answeredByOwner(const cApiContext& context, const std::string& sChannel, const httplib::Request& request,
                     httplib::Response& response, std::chrono::milliseconds readTimeout);

// The statuses of a channel list (GET /api/channels) for the channels other nodes are on air with,
// as their owners tell them (one request to each, all at once, within a second); those whose
// owner does not answer keep what this node knows. A list another node asks for is this node's own.
void putOwnersStatuses(const cApiContext& context, const httplib::Request& request, nlohmann::json& list);

// GET /api/cluster: the nodes, with their address, last beat and the channels they own.
void handleCluster(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// POST /api/channels/NAME/move {"node": "b"}: hands the channel to that node at a module boundary.
void handleMove(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
