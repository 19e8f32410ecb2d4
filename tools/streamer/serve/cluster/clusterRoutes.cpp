/*
 * Decides for a channel's HTTP request whether this node answers it or carries it to the owning
 * node, and serves the cluster's own calls. The owner as this node last read it steers that
 * decision, and a header marks carried requests so that they go one hop at most. Reads fall back
 * on local knowledge when the owner can't be reached, while control calls are refused instead. The
 * move handler uses the same forwarding before it touches the channel, and the channel list is
 * completed by asking the other owners in parallel.
 */
#include "tools/streamer/serve/cluster/clusterRoutes.h"

#include <httplib.h>

#include <future>
#include <map>
#include <vector>

#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/cluster/cClusterMember.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

namespace {

// Names the node that carried a request on; a node never carries such a request further, so
// two nodes that disagree for a moment about the owner cannot send it round in a circle.
constexpr const char* kForwardedBy = "X-Streamer-Forwarded-By";

void sendJson(httplib::Response& response, int nStatus, const nlohmann::json& body) {
  response.status = nStatus;
  response.set_content(wireText(body) + "\n", "application/json");
}

void sendError(httplib::Response& response, int nStatus, std::string_view sReason) {
  response.status = nStatus;
  response.set_content(errorText(sReason) + "\n", "application/json");
}

}  // namespace

bool answeredByOwner(const cApiContext& context, const std::string& sChannel, const httplib::Request& request,
                     httplib::Response& response, std::chrono::milliseconds readTimeout) {
  // An unknown channel is left to the caller, which has its own answer for it.
  if (!context.pCluster || !context.channels.Find(sChannel)) return false;
  // POST alone counts as control; a request of another method is treated as a read and carried on
  // as a GET.
  const bool bControl = request.method == "POST";
  const std::optional<cOwnerView> owner = context.pCluster->OwnerOf(sChannel);
  // Being the recorded owner is not enough: bHere also needs the channel to be on air, so a node
  // that has just taken it goes on to the checks below.
  if (owner && owner->bHere) return false;
  // Elsewhere, or coming on air here: a read is answered with what this node knows, a control
  // call only by the node on air with the channel, never by a standby.
  const bool bNowhereElse = !owner || owner->sNode == context.pCluster->get_Node() || owner->sAdvertise.empty() ||
                            request.has_header(kForwardedBy);
  if (bNowhereElse) {
    if (!bControl) return false;
    // Three cases share the 503: no owner at all, this node as owner but not yet on air, and
    // another owner that can't be asked because its address is unknown or the request was already
    // forwarded once.
    sendError(response, 503,
              !owner ? "channel " + sChannel + " is on air from no node at the moment; try again"
              : owner->sNode == context.pCluster->get_Node()
                  ? "channel " + sChannel + " is coming on air from node " + owner->sNode + "; try again in a moment"
                  : "channel " + sChannel + " is not on air from node " + context.pCluster->get_Node() + ", but from node " +
                        owner->sNode + "; try again there");
    return true;
  }
  httplib::Client client(owner->sAdvertise);
  client.set_connection_timeout(std::chrono::seconds(1));
  client.set_read_timeout(readTimeout);
  client.set_write_timeout(std::chrono::seconds(2));
  // The mark makes the receiving node answer by itself, even if it takes yet another node for the
  // owner.
  httplib::Headers headers{{kForwardedBy, context.pCluster->get_Node()}};
  // The caller's credentials go along unchanged, so the owner receives the same Authorization
  // header as this node did.
  if (request.has_header("Authorization")) headers.emplace("Authorization", request.get_header_value("Authorization"));
  const httplib::Result result =
      request.method == "POST"
          ? client.Post(request.path, headers, request.body,
                        request.has_header("Content-Type") ? request.get_header_value("Content-Type") : "application/json")
          : client.Get(request.path, headers);
  // An empty result means that no HTTP answer came, such as after a failed connection or a
  // timeout. An error status from the owner is an answer and is passed on as it is.
  if (!result) {
    // A read is answered here, with what this node knows, rather than not at all.
    if (!bControl) return false;
    sendError(response, 503, "channel " + sChannel + " is owned by node " + owner->sNode + " (" + owner->sAdvertise +
                                 "), which does not answer: " + httplib::to_string(result.error()));
    return true;
  }
  response.status = result->status;
  response.set_content(result->body, result->has_header("Content-Type") ? result->get_header_value("Content-Type")
                                                                        : "application/json");
  return true;
}

// The list must already hold this node's own statuses under the channels key, since entries are
// replaced in place and none is added.
void putOwnersStatuses(const cApiContext& context, const httplib::Request& request, nlohmann::json& list) {
  if (!context.pCluster || request.has_header(kForwardedBy)) return;
  std::map<std::string, std::string> advertiseOf;  // the owners elsewhere
  // Keyed by node, so an owner of three channels is asked once, not three times. Channels owned
  // here, or by a node without a known address, keep their local status.
  for (const std::shared_ptr<cChannel>& pChannel : context.channels.All())
    if (const std::optional<cOwnerView> owner = context.pCluster->OwnerOf(pChannel->get_Name()))
      if (!owner->bHere && owner->sNode != context.pCluster->get_Node() && !owner->sAdvertise.empty())
        advertiseOf[owner->sNode] = owner->sAdvertise;
  // All owners at once: a read answers within a second, however many nodes there are.
  std::vector<std::pair<std::string, std::future<nlohmann::json>>> aAnswers;
  // launch::async starts each request at once on its own thread; a deferred one would wait for
  // get() and the requests would run one after another. The strings are copied into the lambda so
  // that the thread holds its own.
  for (const auto& [sNode, sAdvertise] : advertiseOf)
    aAnswers.emplace_back(sNode, std::async(std::launch::async, [sAdvertise = sAdvertise, sMe = context.pCluster->get_Node()] {
      httplib::Client client(sAdvertise);
      client.set_connection_timeout(std::chrono::milliseconds(200));
      client.set_read_timeout(std::chrono::milliseconds(600));
      const httplib::Result result = client.Get("/api/channels", httplib::Headers{{kForwardedBy, sMe}});
      if (!result || result->status != 200) return nlohmann::json();
      // With exceptions off, a malformed body gives a discarded value, which fails the is_object
      // check below just as the null of a failed request does.
      return nlohmann::json::parse(result->body, nullptr, false);
    }));
  nlohmann::json& aChannels = list.at(std::string(Field::kChannels));
  for (auto& [sNode, answer] : aAnswers) {
    const nlohmann::json theirs = answer.get();
    if (!theirs.is_object() || !theirs.contains(std::string(Field::kChannels))) continue;
    for (const nlohmann::json& status : theirs.at(std::string(Field::kChannels))) {
      // Only statuses for which the answering node names itself as owner count. What it reports
      // about channels of others is second-hand and must not replace the local entry.
      if (!status.is_object() || status.value(std::string(Field::kOwner), std::string()) != sNode) continue;
      for (nlohmann::json& mine : aChannels)
        if (mine.at(std::string(Field::kName)) == status.at(std::string(Field::kName))) mine = status;
    }
  }
}

void handleCluster(const cApiContext& context, const httplib::Request&, httplib::Response& response) {
  if (!context.pCluster) {
    sendError(response, 404, "this service is no node of a cluster");
    return;
  }
  cClusterList list{context.pCluster->get_Node(), {}};
  // Nodes() returns a fresh vector that lives as long as the loop, so its strings can be moved
  // out.
  for (cNodeView& node : context.pCluster->Nodes())
    list.aNodes.push_back(cClusterNode{std::move(node.sNode), std::move(node.sAdvertise),
                                       node.sLastSeen.empty() ? std::nullopt : std::optional<std::string>(node.sLastSeen),
                                       node.bLive, std::move(node.asChannels)});
  sendJson(response, 200, list);
}

void handleMove(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  // The route's pattern must capture the channel name as its first group.
  const std::string sChannel = request.matches[1];
  try {
    const std::shared_ptr<cChannel> pChannel = context.channels.Find(sChannel);
    if (!pChannel) throw cRequestError(404, "no channel \"" + sChannel + "\"");
    if (!context.pCluster) throw cRequestError(409, "this service is no node of a cluster: a channel has nowhere to move");
    // The body is read before the request may be forwarded, so the node that was called checks it
    // first.
    const std::string sNode = cApiRequest(request.body, {"node"}).RequiredString("node");
    // A hand-over takes a module period or two: the owner waits for a boundary.
    if (answeredByOwner(context, sChannel, request, response, std::chrono::seconds(15))) return;
    // Reached only if the channel was on air here at the check above: for a POST, every other case
    // has been answered already.
    context.pCluster->Move(sChannel, sNode);
    sendJson(response, 200, pChannel->Status());
  } catch (const cRequestError& error) {
    // Refusals keep their own status and are not logged; any other exception is logged as a
    // failure and answered with 500.
    sendError(response, error.get_Status(), error.what());
  } catch (const std::exception& error) {
    context.log.Failure(sChannel, std::string("move failed: ") + error.what());
    sendError(response, 500, error.what());
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
