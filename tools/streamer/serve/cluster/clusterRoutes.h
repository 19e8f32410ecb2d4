#pragma once

#include <chrono>
#include <string>

#include "tools/streamer/serve/cApiContext.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Brenlow::Streamer::Tool::Serve::Cluster {

// Any node answers any call: a request for a channel that another node owns is carried to that
// node's advertised address, with the token, and answered with its answer. True when answered so
// (or, a control call, refused because the owner does not answer); false when this node is to
// answer (no cluster, the channel here or free, a read whose owner does not answer, or a request
// that another node forwarded already, which never goes on).
bool answeredByOwner(const cApiContext& context, const std::string& sChannel, const httplib::Request& request,
                     httplib::Response& response, std::chrono::milliseconds readTimeout);

// GET /api/cluster: the nodes, with their address, last beat and the channels they own.
void handleCluster(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// POST /api/channels/NAME/move {"node": "b"}: hands the channel to that node at a module boundary.
void handleMove(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
