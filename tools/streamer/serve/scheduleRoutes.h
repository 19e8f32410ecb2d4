#pragma once

#include "tools/streamer/serve/cApiContext.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Brenlow::Streamer::Tool::Serve {

// The routes of a channel's schedule. PUT, DELETE and the POSTs need the token as POST does;
// every request is checked whole before anything changes.
// GET .../schedule?from=&to= or date=: the entries that start in the span, each with its local
// start and what its playing came to; by default from today's local midnight on.
void handleGetSchedule(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// PUT .../schedule {"entries": [...]}: in place of the planned entries from the first one's start on.
void handlePutSchedule(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// DELETE .../schedule/ID: a planned entry; 409 for the one on air or one that has begun.
void handleDeleteScheduleEntry(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// POST .../schedule/next, .../schedule/hold, .../schedule/release: the operator's schedule calls.
void handleScheduleNext(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleScheduleHold(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
void handleScheduleRelease(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

}  // namespace Brenlow::Streamer::Tool::Serve
