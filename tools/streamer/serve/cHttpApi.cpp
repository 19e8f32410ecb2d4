#include "tools/streamer/serve/cHttpApi.h"

#include <httplib.h>

#include <limits>

#include "tools/streamer/common/buildInfo.h"
#include "tools/streamer/common/integerText.h"
#include "tools/streamer/operatorPage/operatorPage.h"
#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/metricsPage.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

constexpr size_t knEventClients = cEventsHub::smk_nMaxClients;
// Threads beyond the event streams, which hold one each while they last.
constexpr size_t knRequestThreads = 8;
constexpr int32_t knMaxAsRunLimit = 10000;
constexpr int64_t knInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t knInt32Max = std::numeric_limits<int32_t>::max();

void sendJson(httplib::Response& response, int nStatus, const nlohmann::json& body) {
  response.status = nStatus;
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", "application/json");
}

void sendError(httplib::Response& response, int nStatus, const std::string& sReason) {
  sendJson(response, nStatus, {{"error", sReason}});
}

const char* reasonFor(int nStatus) {
  switch (nStatus) {
    // httplib refuses a POST that has neither a Content-Length nor a chunked body.
    case 400: return "bad request (a POST needs a Content-Length header, e.g. curl --json '{}')";
    case 401: return "a bearer token is needed";
    case 404: return "no such resource";
    case 405: return "method not allowed";
    case 413: return "the body is larger than the limit of 65536 bytes";
    case 414: return "the request line is too long";
    default: return "request failed";
  }
}

cChannel& channelOf(const cApiContext& context, const std::string& sName) {
  const auto p = context.channels.find(sName);
  if (p == context.channels.end()) throw cRequestError(404, "no channel \"" + sName + "\"");
  return *p->second;
}

// Runs a handler; a refused request answers with its status and reason, anything else with 500.
template <typename tHandler>
void answer(const cApiContext& context, httplib::Response& response, tHandler handler) {
  try {
    handler();
  } catch (const cRequestError& error) {
    sendError(response, error.get_Status(), error.what());
  } catch (const std::exception& error) {
    context.log.Failure("", std::string("request failed: ") + error.what());
    sendError(response, 500, error.what());
  }
}

// One POST operation on a channel, its body read as the operation needs.
void channelOperation(const cApiContext& context, cChannel& channel, const std::string& sOperation,
                      const std::string& sBody) {
  if (sOperation == "play") {
    const cApiRequest request(sBody, {"dir", "playtime", "start_paused"});
    const std::string sDir = request.RequiredString("dir");
    const auto nPlaytime = static_cast<int32_t>(request.RequiredInteger("playtime", knInt32Min, knInt32Max));
    const bool bStartPaused = request.Bool("start_paused").value_or(false);
    channel.Play(context.contentRoot.ResolveDirectory(sDir), nPlaytime, bStartPaused);
  } else if (sOperation == "stop" || sOperation == "prepare" || sOperation == "pause" || sOperation == "resume" ||
             sOperation == "live-resume") {
    const cApiRequest request(sBody, {});
    if (sOperation == "stop") channel.Stop();
    if (sOperation == "prepare") channel.PrepareToPause();
    if (sOperation == "pause") channel.Pause();
    if (sOperation == "resume") channel.Resume();
    if (sOperation == "live-resume") channel.LiveResume();
  } else if (sOperation == "skip") {
    const cApiRequest request(sBody, {"ms"});
    channel.Skip(static_cast<int32_t>(request.RequiredInteger("ms", knInt32Min, knInt32Max)));
  } else if (sOperation == "live-pause") {
    const cApiRequest request(sBody, {"hide", "ms"});
    const bool bHide = request.Bool("hide").value_or(false);
    const std::optional<int64_t> nMs = request.Integer("ms", 0, knInt32Max);
    channel.LivePause(bHide, nMs ? std::optional<int32_t>(static_cast<int32_t>(*nMs)) : std::nullopt);
  } else if (sOperation == "live-data") {
    const cApiRequest request(sBody, {"dir", "base"});
    const std::string sDir = request.RequiredString("dir");
    const std::string sBase = request.RequiredString("base");
    cContentRoot::CheckBaseName(sBase);
    channel.LiveData(context.contentRoot.ResolveDirectory(sDir), sBase);
  } else {
    throw cRequestError(404, "no operation \"" + sOperation + "\"");
  }
}

int32_t asRunLimit(const httplib::Request& request) {
  if (!request.has_param("limit")) return 100;
  const std::string sLimit = request.get_param_value("limit");
  const std::optional<int32_t> nLimit = parseInteger<int32_t>(sLimit, 1, knMaxAsRunLimit);
  if (!nLimit) throw cRequestError(400, "limit must be an integer from 1 to " + std::to_string(knMaxAsRunLimit));
  return *nLimit;
}

// {"version", "commit", "libraries": {name: version}}: what `streamer --version` prints.
nlohmann::json buildInfoJson() {
  const cBuildInfo& build = buildInfo();
  nlohmann::json libraries = nlohmann::json::object();
  for (const cLibraryVersion& library : build.aLibraries) libraries[std::string(library.sName)] = library.sVersion;
  return {{"version", build.sVersion}, {"commit", build.sCommit}, {"libraries", libraries}};
}

nlohmann::json asRunEntry(const cAsRunRecord& record) {
  return {{"id", record.nId},           {"channel", record.sChannel}, {"playtime", record.nPlaytime},
          {"module", record.nModule},   {"kind", record.sKind},       {"trigger", record.sTrigger},
          {"due_utc", record.sDueUtc},  {"sent_utc", record.sSentUtc}, {"live_data", record.bLiveData}};
}

}  // namespace

cHttpApi::cHttpApi(cApiContext context) : m_context(context), m_pServer(std::make_unique<httplib::Server>()) {
  // httplib takes ownership of the queue it is given.
  m_pServer->new_task_queue = [] { return new httplib::ThreadPool(knEventClients + knRequestThreads); };
  m_pServer->set_payload_max_length(smk_nMaxBodyBytes);
  m_pServer->set_keep_alive_timeout(2);
  // httplib writes a response's head and body apart: with Nagle's algorithm the body waits for
  // the client's delayed ACK, some 40 ms per call on a kept-alive connection.
  m_pServer->set_tcp_nodelay(true);
  m_pServer->set_read_timeout(5, 0);
  m_pServer->set_write_timeout(5, 0);
  routes();
}

cHttpApi::~cHttpApi() { Stop(); }

uint16_t cHttpApi::Start(const std::string& sHost, uint16_t nPort) {
  int nBound = nPort;
  if (nPort == 0)
    nBound = m_pServer->bind_to_any_port(sHost);
  else if (!m_pServer->bind_to_port(sHost, nPort))
    nBound = -1;
  if (nBound <= 0) throw std::runtime_error("cannot listen on " + sHost + ":" + std::to_string(nPort));
  m_thread = std::jthread([this] { m_pServer->listen_after_bind(); });
  // A stop before the server runs would not reach it, and the join in Stop would wait for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!m_pServer->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!m_pServer->is_running()) throw std::runtime_error("the HTTP server on " + sHost + " did not start");
  return static_cast<uint16_t>(nBound);
}

void cHttpApi::Stop() {
  m_context.events.Close();
  if (m_thread.joinable()) {
    m_pServer->stop();
    m_thread.join();
  }
}

void cHttpApi::routes() {
  httplib::Server& server = *m_pServer;
  const cApiContext& context = m_context;

  server.set_pre_routing_handler([&context](const httplib::Request& request, httplib::Response& response) {
    if (request.method != "POST" || context.token.Admits(request.get_header_value("Authorization")))
      return httplib::Server::HandlerResponse::Unhandled;
    response.set_header("WWW-Authenticate", "Bearer");
    sendError(response, 401, "a valid bearer token is needed");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) sendError(response, response.status, reasonFor(response.status));
  });
  server.set_exception_handler([&context](const httplib::Request&, httplib::Response& response, std::exception_ptr pError) {
    std::string sReason = "request failed";
    try {
      if (pError) std::rethrow_exception(pError);
    } catch (const std::exception& error) {
      sReason = error.what();
    } catch (...) {
    }
    context.log.Failure("", "request failed: " + sReason);
    sendError(response, 500, sReason);
  });

  server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok\n", "text/plain");
  });
  for (const cOperatorAsset& asset : operatorAssets()) {
    server.Get(std::string(asset.sPath), [asset](const httplib::Request& request, httplib::Response& response) {
      response.set_header("ETag", std::string(asset.sEtag));
      response.set_header("Cache-Control", "no-cache");
      if (request.get_header_value("If-None-Match") == asset.sEtag) {
        response.status = 304;
        return;
      }
      response.set_content(std::string(asset.sBytes), std::string(asset.sContentType));
    });
  }
  server.Get("/metrics", [&context](const httplib::Request&, httplib::Response& response) {
    std::vector<cChannelMetrics> aChannels;
    for (const auto& [sName, pChannel] : context.channels) aChannels.push_back(pChannel->Metrics());
    const cAsRunWriterCounts counts = context.asRunWriter.get_Counts();
    const cAsRunMetrics asRun{counts.nPending, counts.nWritten, counts.nDropped, counts.nDatabaseErrors,
                              counts.bDatabaseUp};
    response.set_content(renderMetricsPage(aChannels, asRun), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/api/version", [](const httplib::Request&, httplib::Response& response) {
    sendJson(response, 200, buildInfoJson());
  });
  server.Get("/api/channels", [&context](const httplib::Request&, httplib::Response& response) {
    nlohmann::json aChannels = nlohmann::json::array();
    for (const auto& [sName, pChannel] : context.channels) aChannels.push_back(pChannel->Status());
    sendJson(response, 200, {{"channels", aChannels}});
  });
  server.Get(R"(/api/channels/([^/]+))", [&context](const httplib::Request& request, httplib::Response& response) {
    answer(context, response, [&] { sendJson(response, 200, channelOf(context, request.matches[1]).Status()); });
  });
  server.Get(R"(/api/channels/([^/]+)/asrun)", [&context](const httplib::Request& request, httplib::Response& response) {
    answer(context, response, [&] {
      const cChannel& channel = channelOf(context, request.matches[1]);
      const int32_t nLimit = asRunLimit(request);
      nlohmann::json aEntries = nlohmann::json::array();
      try {
        for (const cAsRunRecord& record : context.database.Recent(channel.get_Name(), nLimit))
          aEntries.push_back(asRunEntry(record));
      } catch (const cAsRunDatabaseError& error) {
        throw cRequestError(503, std::string("the as-run record cannot be read: ") + error.what());
      }
      sendJson(response, 200, {{"entries", aEntries}});
    });
  });
  server.Post(R"(/api/channels/([^/]+)/([a-z-]+))", [&context](const httplib::Request& request, httplib::Response& response) {
    answer(context, response, [&] {
      cChannel& channel = channelOf(context, request.matches[1]);
      channelOperation(context, channel, request.matches[2], request.body);
      sendJson(response, 200, channel.Status());
    });
  });
  server.Get("/api/events", [&context](const httplib::Request&, httplib::Response& response) {
    std::shared_ptr<cEventsHub::cSubscription> pSubscription = context.events.Subscribe();
    if (!pSubscription) {
      sendError(response, 503, "too many event streams are open");
      return;
    }
    // The stream opens with every channel's status, so a client needs no second request.
    auto pGreeting = std::make_shared<std::vector<std::string>>();
    for (const auto& [sName, pChannel] : context.channels) {
      nlohmann::json status = pChannel->Status();
      status["type"] = "status";
      status["channel"] = sName;
      pGreeting->push_back(status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [pSubscription, pGreeting](size_t, httplib::DataSink& sink) {
          const auto send = [&](const std::string& sData) {
            const std::string sEvent = "data: " + sData + "\n\n";
            return sink.write(sEvent.data(), sEvent.size());
          };
          for (const std::string& sEvent : *pGreeting)
            if (!send(sEvent)) return false;
          pGreeting->clear();
          const cEventsHub::cSubscription::cBatch batch = pSubscription->Next(std::chrono::seconds(1));
          if (batch.nLost > 0 && !send(nlohmann::json{{"type", "lost"}, {"count", batch.nLost}}.dump())) return false;
          for (const std::string& sEvent : batch.asEvents)
            if (!send(sEvent)) return false;
          if (batch.bClosed) {
            sink.done();
            return true;
          }
          // A comment line now and then finds a client that has gone.
          if (batch.asEvents.empty() && !sink.write(":\n\n", 3)) return false;
          return true;
        },
        [&context, pSubscription](bool) { context.events.Unsubscribe(pSubscription); });
  });
}

}  // namespace Brenlow::Streamer::Tool::Serve
