#pragma once

#include "tools/streamer/serve/cApiContext.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Brenlow::Streamer::Tool::Serve {

// The routes of a channel's record by time, each in JSON or (format=csv) CSV, every parameter
// checked at the door:
// GET .../asrun?from=&to=&limit=: with from, the first rows from it on (page forward from the last
// one's sent_utc); else the newest before to (or the newest of all); limit 1 to 10,000, default 100.
void handleAsRun(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// GET .../history?from=&to=&limit=: the same bounds, limit default 1000.
void handleHistory(const cApiContext& context, const httplib::Request& request, httplib::Response& response);
// GET .../reconcile?from=&to= or date=: the entries that start in the span against the record;
// one side open, a day from the other; by default the channel's local day of today.
void handleReconcile(const cApiContext& context, const httplib::Request& request, httplib::Response& response);

}  // namespace Brenlow::Streamer::Tool::Serve
