/*
 * Serves the streamer's HTTP API: a constant table pairs each method and path pattern with a
 * handler, and apiRoutes() exposes that table. Handlers for one channel look it up with channelOf,
 * may leave the answer to the channel's owner in the cluster, and otherwise work on the local
 * channel. Control calls share control(), which checks the body first, then takes a turn, runs the
 * operation and replies with the channel's status. Refusals travel as exceptions up to answer(),
 * which turns them into JSON errors. The handlers keep no state here between requests; what they
 * share arrives in the context.
 */
#include "tools/streamer/serve/apiRoutes.h"

#include <httplib.h>

#include <array>
#include <limits>

#include "tools/streamer/common/buildInfo.h"
#include "tools/streamer/common/integerText.h"
#include "tools/streamer/operatorPage/operatorPage.h"
#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cEventStream.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/cServiceReloader.h"
#include "tools/streamer/serve/cluster/cClusterMember.h"
#include "tools/streamer/serve/cluster/clusterMetrics.h"
#include "tools/streamer/serve/cluster/clusterRoutes.h"
#include "tools/streamer/serve/metricsPage.h"
#include "tools/streamer/serve/recordRoutes.h"
#include "tools/streamer/serve/scheduleRoutes.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// Held in 64 bits because body integers are read as int64_t: the range is checked at that width,
// so the later casts to int32_t cannot change a value.
constexpr int64_t knInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t knInt32Max = std::numeric_limits<int32_t>::max();
constexpr const char* kMilliseconds = "a whole number of milliseconds";
// How long a node waits for the owner of a channel: a control call's turn and its keeping, or a status.
constexpr std::chrono::seconds kOwnerControlWait{15};
constexpr std::chrono::seconds kOwnerStatusWait{1};
// How long an event stream waits for events before it sends a comment line.
constexpr std::chrono::seconds kEventWait{1};

// A control call: the channel and the body checked by check, which returns the operation; then
// the call's turn among the others, the operation, and the channel's status as the answer.
template <typename tCheck>
void control(const cApiContext& context, const httplib::Request& request, httplib::Response& response, tCheck check) {
  // The lookup, the check, the wait for a turn and the operation all run inside answer(), so an
  // exception from any of these steps still becomes a response.
  answer(context, response, [&] {
    // Group 1 of the pattern is the channel name; matches[0] would be the whole path. The shared
    // pointer must outlive the operation below, which holds only a reference to the channel.
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    cChannel& channel = *pChannel;
    // True means the response is already settled, so the handler stops before the operation could
    // run on this node as well.
    if (Cluster::answeredByOwner(context, channel.get_Name(), request, response, kOwnerControlWait)) return;
    // Checking comes before Admit, so a malformed body is refused without waiting for a turn or
    // holding one up.
    auto operation = check(channel, request.body);
    // Nothing reads the ticket, but it has to be a named local: it then lives until the status has
    // been written, while a temporary would be gone before the operation ran.
    const cControlAdmission::cTicket ticket = context.controls.Admit(channel.get_Name());
    operation();
    sendJson(response, 200, channel.Status());
  });
}

// A control call that takes no fields.
template <void (cChannel::*tOperation)()>
void plainControl(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  control(context, request, response, [](cChannel& channel, const std::string& sBody) {
    // Built only for the checks its constructor makes against an empty field list; nothing is read
    // from it.
    const cApiRequest body(sBody, {});
    // Capturing the channel by reference is fine here because control() holds the shared pointer
    // until the operation has returned.
    return [&channel] { (channel.*tOperation)(); };
  });
}

// Statuses are taken one channel after another, so the list is no single snapshot: the first
// channel may change while the last is being read.
std::vector<cChannelStatus> everyStatus(const cApiContext& context) {
  std::vector<cChannelStatus> aStatuses;
  for (const std::shared_ptr<cChannel>& pChannel : context.channels.All()) aStatuses.push_back(pChannel->Status());
  return aStatuses;
}

constexpr auto kGet = cRoute::eMethod::eGet;
constexpr auto kPost = cRoute::eMethod::ePost;
constexpr auto kPut = cRoute::eMethod::ePut;
constexpr auto kDelete = cRoute::eMethod::eDelete;

// Order matters, since routes are tried from the top. POST /api/channels/a/skip fits both the skip
// row and the two-group POST row near the end, so a new channel operation must stand above that
// row or it is answered as unknown. The group [^/]+ stops at a slash, which keeps schedule/next
// out of that row's reach.
constexpr std::array kRoutes{
    cRoute{kGet, "/healthz", handleHealth},
    cRoute{kGet, "/metrics", handleMetrics},
    cRoute{kGet, "/api/version", handleVersion},
    cRoute{kGet, "/readyz", handleReady},
    cRoute{kPost, "/api/reload", handleReload},
    cRoute{kGet, "/api/channels", handleChannels},
    cRoute{kGet, R"(/api/channels/([^/]+))", handleChannelStatus},
    cRoute{kGet, R"(/api/channels/([^/]+)/asrun)", handleAsRun},
    cRoute{kGet, R"(/api/channels/([^/]+)/history)", handleHistory},
    cRoute{kGet, R"(/api/channels/([^/]+)/reconcile)", handleReconcile},
    cRoute{kGet, R"(/api/channels/([^/]+)/schedule)", handleGetSchedule},
    cRoute{kPut, R"(/api/channels/([^/]+)/schedule)", handlePutSchedule},
    cRoute{kDelete, R"(/api/channels/([^/]+)/schedule/([^/]+))", handleDeleteScheduleEntry},
    cRoute{kPost, R"(/api/channels/([^/]+)/schedule/next)", handleScheduleNext},
    cRoute{kPost, R"(/api/channels/([^/]+)/schedule/hold)", handleScheduleHold},
    cRoute{kPost, R"(/api/channels/([^/]+)/schedule/release)", handleScheduleRelease},
    cRoute{kGet, "/api/events", handleEvents},
    cRoute{kPost, R"(/api/channels/([^/]+)/play)", handlePlay},
    cRoute{kPost, R"(/api/channels/([^/]+)/stop)", handleStop},
    cRoute{kPost, R"(/api/channels/([^/]+)/prepare)", handlePrepare},
    cRoute{kPost, R"(/api/channels/([^/]+)/pause)", handlePause},
    cRoute{kPost, R"(/api/channels/([^/]+)/resume)", handleResume},
    cRoute{kPost, R"(/api/channels/([^/]+)/skip)", handleSkip},
    cRoute{kPost, R"(/api/channels/([^/]+)/live-pause)", handleLivePause},
    cRoute{kPost, R"(/api/channels/([^/]+)/live-resume)", handleLiveResume},
    cRoute{kPost, R"(/api/channels/([^/]+)/live-data)", handleLiveData},
    cRoute{kGet, "/api/cluster", Cluster::handleCluster},
    cRoute{kPost, R"(/api/channels/([^/]+)/move)", Cluster::handleMove},
    cRoute{kPost, R"(/api/channels/([^/]+)/([^/]+))", handleUnknownOperation},
    // The page's own files: every path that operatorAssets() names.
    cRoute{kGet, R"(/|/operator\.[a-z]+)", handleOperatorPage},
};

}  // namespace

std::span<const cRoute> apiRoutes() noexcept { return kRoutes; }

// Callers also pass plain structs such as cReadiness, which nlohmann::json converts implicitly, so
// their conversions must be visible where the call is made.
void sendJson(httplib::Response& response, int nStatus, const nlohmann::json& body) {
  response.status = nStatus;
  response.set_content(wireText(body) + "\n", "application/json");
}

// Reports a missing channel by throwing, so handlers call it within answer().
std::shared_ptr<cChannel> channelOf(const cApiContext& context, const std::string& sName) {
  std::shared_ptr<cChannel> pChannel = context.channels.Find(sName);
  if (!pChannel) throw cRequestError(404, "no channel \"" + sName + "\"");
  return pChannel;
}

void answer(const cApiContext& context, httplib::Response& response, const std::function<void()>& work) {
  try {
    work();
  } catch (const cRequestError& error) {
    sendError(response, error.get_Status(), error.what());
  } catch (const std::exception& error) {
    // Only unexpected failures are logged; a cRequestError is the caller's mistake and goes back
    // without a log entry. Either way sendError replaces the status and body that the work may
    // have set already.
    context.log.Failure("", std::string("request failed: ") + error.what());
    sendError(response, 500, error.what());
  }
}

void sendError(httplib::Response& response, int nStatus, std::string_view sReason) {
  response.status = nStatus;
  response.set_content(errorText(sReason) + "\n", "application/json");
}

// Touches neither channels nor the database, so it tells only that the server answers; readiness
// is a separate route.
void handleHealth(const cApiContext&, const httplib::Request&, httplib::Response& response) {
  response.set_content("ok\n", "text/plain");
}

// Ready while the record takes rows and every channel that should be on air is: a play on air
// that is neither live-paused (which sends nothing on purpose) nor ended by a failure.
void handleReady(const cApiContext& context, const httplib::Request&, httplib::Response& response) {
  // Reasons are gathered without stopping at the first, so one 503 lists the record and each
  // channel at fault together.
  cReadiness readiness;
  if (!context.asRunWriter.get_Counts().bDatabaseUp)
    readiness.asReasons.push_back("the as-run record does not take rows: " + context.database.Describe());
  for (const std::shared_ptr<cChannel>& pChannel : context.channels.All())
    if (std::optional<std::string> sReason = pChannel->NotReadyReason()) readiness.asReasons.push_back(std::move(*sReason));
  readiness.bReady = readiness.asReasons.empty();
  sendJson(response, readiness.bReady ? 200 : 503, readiness);
}

void handleReload(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const cApiRequest body(request.body, {});
    // The refusal is rethrown as a cRequestError so that the enclosing answer() sends 400 with the
    // reason.
    try {
      sendJson(response, 200, context.reload());
    } catch (const cReloadRefused& refused) {
      throw cRequestError(400, std::string("the configuration is refused, nothing changed: ") + refused.what());
    }
  });
}

// {"version", "commit", "libraries": {name: version}}: what `streamer --version` prints.
void handleVersion(const cApiContext&, const httplib::Request&, httplib::Response& response) {
  const cBuildInfo& build = buildInfo();
  // Created explicitly as an object, so an empty library list is sent as {} and not as null.
  nlohmann::json libraries = nlohmann::json::object();
  for (const cLibraryVersion& library : build.aLibraries) libraries[std::string(library.sName)] = library.sVersion;
  sendJson(response, 200, {{"version", build.sVersion}, {"commit", build.sCommit}, {"libraries", libraries}});
}

void handleMetrics(const cApiContext& context, const httplib::Request&, httplib::Response& response) {
  std::vector<cChannelMetrics> aChannels;
  for (const std::shared_ptr<cChannel>& pChannel : context.channels.All()) aChannels.push_back(pChannel->Metrics());
  // Read once, so the figures of the writer on this page come from the same call.
  const cAsRunWriterCounts counts = context.asRunWriter.get_Counts();
  const cAsRunMetrics asRun{counts.nPending, counts.nWritten, counts.nDropped, counts.nDatabaseErrors,
                            counts.bDatabaseUp};
  std::string sPage =
      renderMetricsPage(aChannels, asRun, cApiMetrics{context.controls.get_Calls(), context.log.get_DroppedLines()});
  // Without a cluster pCluster is null and the page simply lacks that section.
  if (context.pCluster) sPage += Cluster::renderClusterMetrics(context.pCluster->Metrics());
  response.set_content(sPage, "text/plain; version=0.0.4; charset=utf-8");
}

void handleOperatorPage(const cApiContext&, const httplib::Request& request, httplib::Response& response) {
  // The route's pattern accepts any lowercase extension, so a path such as /operator.xyz gets this
  // far and is refused here.
  const std::optional<cOperatorAsset> asset = findOperatorAsset(request.path);
  if (!asset) {
    sendError(response, 404, "no such resource");
    return;
  }
  response.set_header("ETag", std::string(asset->sEtag));
  // With no-cache a browser may keep its copy but must ask again before using it; the ETag makes
  // that a short 304 while the asset is unchanged.
  response.set_header("Cache-Control", "no-cache");
  // An exact comparison: a header that lists several tags does not match and gets the full
  // content.
  if (request.get_header_value("If-None-Match") == asset->sEtag) {
    response.status = 304;
    return;
  }
  response.set_content(std::string(asset->sBytes), std::string(asset->sContentType));
}

void handleChannels(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  nlohmann::json list = cChannelList{everyStatus(context)};
  // Edits the finished JSON list in place, so the local statuses have to be in it first.
  Cluster::putOwnersStatuses(context, request, list);
  sendJson(response, 200, list);
}

void handleChannelStatus(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    // Unlike control(), a status takes no turn from context.controls, so it does not queue behind
    // a control call there.
    if (Cluster::answeredByOwner(context, pChannel->get_Name(), request, response, kOwnerStatusWait)) return;
    sendJson(response, 200, pChannel->Status());
  });
}

void handleEvents(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  // A browser's EventSource sends this header by itself when it reconnects, naming the last event
  // it received.
  const std::optional<uint64_t> nLastEventId = cEventStream::parseEventId(request.get_header_value("Last-Event-ID"));
  std::shared_ptr<cEventStream> pStream =
      cEventStream::Open(context.events, nLastEventId, [&context] { return everyStatus(context); });
  if (!pStream) {
    sendError(response, 503, "too many event streams are open");
    return;
  }
  response.set_header("Cache-Control", "no-cache");
  // httplib calls the provider again and again after this handler has returned, so the lambda
  // holds its own share of the stream.
  response.set_chunked_content_provider("text/event-stream", [pStream](size_t, httplib::DataSink& sink) {
    const std::string sText = pStream->Next(kEventWait);
    // Empty text means the stream is over, not that it is quiet. Calling done() and returning true
    // ends the chunked response properly, whereas false would abort it.
    if (sText.empty()) {
      sink.done();
      return true;
    }
    // A failed write returns false, which stops further calls once the client has gone.
    return sink.write(sText.data(), sText.size());
  });
}

void handlePlay(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  control(context, request, response, [&context](cChannel& channel, const std::string& sBody) {
    const cApiRequest body(sBody, {"dir", "playtime", "start_paused"});
    const std::string sDir = body.RequiredString("dir");
    const auto nPlaytime = static_cast<int32_t>(body.RequiredInteger("playtime", knInt32Min, knInt32Max));
    const bool bStartPaused = body.Bool("start_paused").value_or(false);
    // The directory is resolved in the capture, thus while the body is being checked: a path that
    // is refused never takes a turn, and the operation starts with the resolved one.
    return [&channel, dir = context.contentRoot.ResolveDirectory(sDir), nPlaytime, bStartPaused] {
      channel.Play(dir, nPlaytime, bStartPaused);
    };
  });
}

void handleStop(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  plainControl<&cChannel::Stop>(context, request, response);
}

void handlePrepare(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  plainControl<&cChannel::PrepareToPause>(context, request, response);
}

void handlePause(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  plainControl<&cChannel::Pause>(context, request, response);
}

void handleResume(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  plainControl<&cChannel::Resume>(context, request, response);
}

void handleLiveResume(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  plainControl<&cChannel::LiveResume>(context, request, response);
}

void handleSkip(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  control(context, request, response, [](cChannel& channel, const std::string& sBody) {
    const cApiRequest body(sBody, {"ms"});
    // Negative values pass, for a skip backwards. cSendThreadModel counts in modules of 2000 ms:
    // 3000 moves two modules forward, -3000 one back.
    const auto nMs = static_cast<int32_t>(body.RequiredInteger("ms", knInt32Min, knInt32Max, kMilliseconds));
    return [&channel, nMs] { channel.Skip(nMs); };
  });
}

void handleLivePause(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  control(context, request, response, [](cChannel& channel, const std::string& sBody) {
    const cApiRequest body(sBody, {"hide", "ms"});
    const bool bHide = body.Bool("hide").value_or(false);
    const std::optional<int64_t> nMs = body.Integer("ms", 0, knInt32Max, kMilliseconds);
    return [&channel, bHide, nMs] {
      // An absent ms reaches the channel as nullopt, which stays distinct from a given 0.
      channel.LivePause(bHide, nMs ? std::optional<int32_t>(static_cast<int32_t>(*nMs)) : std::nullopt);
    };
  });
}

void handleLiveData(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  control(context, request, response, [&context](cChannel& channel, const std::string& sBody) {
    const cApiRequest body(sBody, {"dir", "base"});
    const std::string sDir = body.RequiredString("dir");
    const std::string sBase = body.RequiredString("base");
    // Returns nothing that is used here; a bad name is refused by an exception, before the
    // directory is resolved.
    cContentRoot::CheckBaseName(sBase);
    return [&channel, dir = context.contentRoot.ResolveDirectory(sDir), sBase] { channel.LiveData(dir, sBase); };
  });
}

void handleUnknownOperation(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  // The channel is looked up first, so a wrong channel name is reported as such and not as an
  // unknown operation.
  answer(context, response, [&] {
    (void)channelOf(context, request.matches[1]);
    throw cRequestError(404, "no operation \"" + std::string(request.matches[2]) + "\"");
  });
}

}  // namespace Brenlow::Streamer::Tool::Serve
