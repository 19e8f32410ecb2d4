#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/streamer/serve/cApiContext.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Brenlow::Streamer::Tool::Serve {

// One route of the API: its method, its path (a regular expression that matches the whole
// path; groups are the channel name and the like) and its handler. A handler checks everything
// at the door and then calls one channel operation; it holds no lock of its own meanwhile.
struct cRoute {
  enum class eMethod { eGet, ePost, ePut, eDelete };
  using tHandler = void (*)(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

  eMethod eHttpMethod;
  std::string_view sPattern;
  tHandler handler;
};

// Every route, in the order they are tried.
std::span<const cRoute> apiRoutes() noexcept;

void handleHealth(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleMetrics(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleVersion(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleReady(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleReload(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleOperatorPage(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleChannels(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleChannelStatus(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleEvents(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handlePlay(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleStop(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handlePrepare(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handlePause(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleResume(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleSkip(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleLivePause(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleLiveResume(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleLiveData(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleUnknownOperation(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

// A refusal as every route answers it: the status and {"error": reason}.
void sendError(httplib::Response& response, int nStatus, std::string_view sReason);
// An answer as every route gives it: JSON on one line.
void sendJson(httplib::Response& response, int nStatus, const nlohmann::json& body);
// The channel a route names, held for as long as the request works on it even if a reload
// removes it; 404 for one the service lacks.
std::shared_ptr<cChannel> channelOf(const cApiContext& context, const std::string& sName);
// Runs a handler's work: a refused request answers with its status and reason, anything else
// with 500.
void answer(const cApiContext& context, httplib::Response& response, const std::function<void()>& work);

}  // namespace Brenlow::Streamer::Tool::Serve
