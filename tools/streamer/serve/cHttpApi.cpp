/*
 * Puts the API's routes on an httplib server and runs its life: the constructor sets options and
 * routes, Bind takes the address, Serve starts the listening thread, Stop ends it. A request first
 * passes the guard in the pre-routing handler and then reaches its route's handler. The error and
 * exception handlers give failures a reason. The handlers refer to m_context, so the server must
 * not outlive this object.
 */
#include "tools/streamer/serve/cHttpApi.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>

#include "tools/streamer/common/hostPort.h"
#include "tools/streamer/serve/apiRoutes.h"
#include "tools/streamer/serve/cHttpServer.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

cHttpServer::cSettings serverSettings() {
  cHttpServer::cSettings settings;
  // 16 streams, 16 control calls and 16 reads make 48 threads; with both bounds full, 16 are still
  // free for reads.
  settings.nThreads = cEventsHub::smk_nMaxClients + cControlAdmission::smk_nMaxCalls + cHttpApi::smk_nReadThreads;
  settings.nMaxBodyBytes = cHttpApi::smk_nMaxBodyBytes;
  return settings;
}

// httplib's default sets SO_REUSEPORT, with which a second service binds the same address and the
// kernel shares the connections out between the two. SO_REUSEADDR alone binds again over the
// connections of an earlier run that wait out TIME_WAIT, and nothing more.
void listeningSocketOptions(socket_t nSocket) {
  const int nYes = 1;
  ::setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nYes, sizeof nYes);
}

// Text for an error that has a status but no body, such as a 404 for a path that no route matches.
const char* reasonFor(int nStatus) {
  switch (nStatus) {
    case 400: return "bad request";
    case 401: return "a bearer token is needed";
    case 404: return "no such resource";
    case 405: return "method not allowed";
    case 413: return "the body is larger than the limit";
    case 414: return "the request line is too long";
    default: return "request failed";
  }
}

}  // namespace

cHttpApi::cHttpApi(cApiContext context) : m_context(context), m_pServer(std::make_unique<cHttpServer>(serverSettings())) {
  // httplib writes a response's head and body apart: with Nagle's algorithm the body waits for
  // the client's delayed ACK, some 40 ms per call on a kept-alive connection.
  m_pServer->set_tcp_nodelay(true);
  // Must be set before Bind, since httplib applies it when it creates the listening socket.
  m_pServer->set_socket_options(listeningSocketOptions);
  routes();
}

cHttpApi::~cHttpApi() { Stop(); }

uint16_t cHttpApi::Bind(const std::string& sHost, uint16_t nPort) {
  m_sAddress = hostPortText({sHost, nPort});
  // Cleared so that an error number left by an earlier call is not taken for this bind's reason.
  errno = 0;
  int nBound = nPort;
  if (nPort == 0)
    nBound = m_pServer->bind_to_any_port(sHost);
  else if (!m_pServer->bind_to_port(sHost, nPort))
    nBound = -1;
  if (nBound <= 0) {
    const bool bInUse = errno == EADDRINUSE;
    throw std::runtime_error("cannot listen on " + m_sAddress +
                             (bInUse ? ": the address is in use (is another service running on it?)" : ""));
  }
  // Written again with the real port: for nPort 0 the first text named port 0, and the system has
  // only now chosen one.
  m_sAddress = hostPortText({sHost, static_cast<uint16_t>(nBound)});
  // The guard gets the port before Serve starts, so no request is checked without it.
  m_context.guard.set_Port(static_cast<uint16_t>(nBound));
  return static_cast<uint16_t>(nBound);
}

void cHttpApi::Serve() {
  // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
  m_thread = std::jthread([this] { m_pServer->listen_after_bind(); });
  // A stop before the server runs would not reach it, and the join in Stop would wait for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!m_pServer->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait has an end because a server that fails to listen never reports itself running; the
  // caller then gets this error after 30 seconds.
  if (!m_pServer->is_running()) throw std::runtime_error("the HTTP server on " + m_sAddress + " did not start");
}

void cHttpApi::Stop() {
  // Comes first: a thread sending an event stream may be waiting in the hub, and closing wakes it.
  // Otherwise the join below would have to wait for that stream.
  m_context.events.Close();
  // False when Serve never ran or an earlier Stop has joined, so the destructor may call Stop
  // again.
  if (m_thread.joinable()) {
    m_pServer->stop();
    m_thread.join();
  }
  m_pServer->StopConnections();
}

void cHttpApi::routes() {
  httplib::Server& server = *m_pServer;
  const cApiContext& context = m_context;

  // Before the body is read, so that a refused request costs no more than its head.
  server.set_pre_routing_handler([&context](const httplib::Request& request, httplib::Response& response) {
    // get_header_value returns just one of several values, so the guard would judge one Host and
    // never see the other.
    if (request.get_header_value_count("Host") > 1) {
      sendError(response, 400, "the request has more than one Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto header = [&request](const char* sName) { return request.get_header_value(sName); };
    const std::string sHost = header("Host"), sOrigin = header("Origin"), sFetchSite = header("Sec-Fetch-Site"),
                      sContentType = header("Content-Type"), sContentLength = header("Content-Length"),
                      sTransferEncoding = header("Transfer-Encoding"), sAuthorization = header("Authorization");
    // An absent header reads as an empty string. Host alone is passed as an optional, which tells
    // a missing header from an empty one; it views sHost, which must live through the call.
    const std::optional<cRequestGuard::cRefusal> refusal = context.guard.Check(
        {request.method, request.has_header("Host") ? std::optional<std::string_view>(sHost) : std::nullopt, sOrigin,
         sFetchSite, sContentType, sContentLength, sTransferEncoding, sAuthorization, request.local_addr});
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    // HTTP requires a 401 to name the scheme by which the client can authenticate.
    if (refusal->nStatus == 401) response.set_header("WWW-Authenticate", "Bearer");
    sendError(response, refusal->nStatus, refusal->sReason);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // A body already written keeps its more exact reason; only a bare status gets the general
    // text.
    if (response.body.empty()) sendError(response, response.status, reasonFor(response.status));
  });
  server.set_exception_handler([&context](const httplib::Request&, httplib::Response& response, std::exception_ptr pError) {
    // Stays as the reason when what was thrown is no std::exception.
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

  for (const cRoute& route : apiRoutes()) {
    // The route's function is copied into the handler, which runs long after this loop and its
    // route variable have ended.
    const auto handler = [&context, pHandler = route.handler](const httplib::Request& request, httplib::Response& response) {
      pHandler(context, request, response);
    };
    switch (route.eHttpMethod) {
      case cRoute::eMethod::eGet: server.Get(std::string(route.sPattern), handler); break;
      case cRoute::eMethod::ePost: server.Post(std::string(route.sPattern), handler); break;
      case cRoute::eMethod::ePut: server.Put(std::string(route.sPattern), handler); break;
      case cRoute::eMethod::eDelete: server.Delete(std::string(route.sPattern), handler); break;
    }
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve
