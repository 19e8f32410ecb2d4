/*
 * Serves a channel's schedule: listing it, replacing it, deleting one entry and passing on the
 * operator's calls. Calls that change something first check the request, then take a ticket from
 * context.controls for the channel, and hold it while the channel acts and the reply is built. The
 * listing takes no ticket and reads the database directly. Changes go through cChannel's own
 * methods, not straight to the database.
 */
#include "tools/streamer/serve/scheduleRoutes.h"

#include <fmt/format.h>
#include <httplib.h>

#include "tools/streamer/schedule/scheduleJson.h"
#include "tools/streamer/schedule/scheduleRequest.h"
#include "tools/streamer/schedule/scheduleStorage.h"
#include "tools/streamer/schedule/scheduleTime.h"
#include "tools/streamer/serve/apiRoutes.h"
#include "tools/streamer/serve/cApiRequest.h"
#include "tools/streamer/serve/cQueryParameters.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// A listing with one side open reaches this far the other way.
constexpr auto kOpenSide = std::chrono::hours(24 * 400);

// An operator's schedule call: no fields, its turn among the channel's calls, then the status.
void scheduleControl(const cApiContext& context, const httplib::Request& request, httplib::Response& response,
                     void (cChannel::*pOperation)()) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    cChannel& channel = *pChannel;
    // The body is checked against an empty list of fields before the ticket is taken, so a
    // malformed call is refused without waiting for its turn.
    const cApiRequest body(request.body, {});
    // The ticket needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the operation runs. Held to the end of the callable, it also covers the
    // status read for the reply.
    const cControlAdmission::cTicket ticket = context.controls.Admit(channel.get_Name());
    (channel.*pOperation)();
    sendJson(response, 200, channel.Status());
  });
}

}  // namespace

void handleGetSchedule(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    const cChannel& channel = *pChannel;
    const cQueryParameters query(request.params, {"from", "to", "date"});
    // No span in the query becomes an empty one here, so the default below can tell that neither
    // side was given.
    cQueryParameters::cSpan span = query.Span(channel.get_Zone()).value_or(cQueryParameters::cSpan{});
    if (!span.dtFrom && !span.dtTo) {
      const tUtcTime dtNow = channel.Now();
      // The local date is found by shifting the instant before flooring it. At an offset of -5 h,
      // 02:00 UTC on 2 May is still 21:00 on 1 May, so the listing starts at local midnight of 1
      // May, 05:00 UTC.
      const auto local = std::chrono::floor<std::chrono::days>(dtNow + channel.get_Zone().OffsetAt(dtNow));
      span.dtFrom = channel.get_Zone().Day(std::chrono::year_month_day{local}).first;
    }
    const tUtcTime dtFrom = span.dtFrom.value_or(*span.dtTo - kOpenSide);
    const tUtcTime dtTo = span.dtTo.value_or(dtFrom + kOpenSide);
    std::vector<Schedule::cScheduleEntry> aEntries;
    try {
      // A database error is turned into a 503 that carries its text; other exceptions pass
      // through.
      aEntries = Schedule::loadSchedule(context.database, channel.get_Name(), dtFrom, dtTo);
    } catch (const cAsRunDatabaseError& error) {
      throw cRequestError(503, std::string("the schedule cannot be read: ") + error.what());
    }
    sendJson(response, 200, Schedule::entriesJson(aEntries, channel.get_Zone()));
  });
}

void handlePutSchedule(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    cChannel& channel = *pChannel;
    (void)cQueryParameters(request.params, {});
    std::vector<Schedule::cScheduleEntry> aEntries;
    try {
      // The whole body is parsed and checked against the channel's context as of now, before any
      // ticket is taken, so a long or faulty document does not hold up the channel's other calls.
      aEntries = Schedule::readScheduleJson(request.body, channel.ScheduleContext(channel.Now()));
    } catch (const Schedule::cScheduleError& error) {
      // The channel is told of the refusal first, because the throw that follows leaves the
      // handler; both get the same text.
      channel.ScheduleRefused(error.what());
      throw cRequestError(400, error.what());
    }
    // From here on the call has its turn, and keeps it until the reply is set.
    const cControlAdmission::cTicket ticket = context.controls.Admit(channel.get_Name());
    // The description names the first and last entries in list order. front() and back() need at
    // least one entry, so readScheduleJson must not return an empty list.
    channel.ReplaceSchedule(aEntries, fmt::format("{} entries from {} to {}, in place of those from the first one on",
                                                  aEntries.size(), Schedule::instantText(aEntries.front().dtStart),
                                                  Schedule::instantText(aEntries.back().dtStart)));
    // The reply is built from the list handed to ReplaceSchedule, without a second read of the
    // database.
    sendJson(response, 200, Schedule::entriesJson(aEntries, channel.get_Zone()));
  });
}

void handleDeleteScheduleEntry(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    cChannel& channel = *pChannel;
    (void)cQueryParameters(request.params, {});
    // The route's pattern must capture the channel first and the entry's id second.
    const std::string sId = request.matches[2];
    const cControlAdmission::cTicket ticket = context.controls.Admit(channel.get_Name());
    // The deleted entry is kept in a local because the reply is made from it once it is gone from
    // the schedule.
    const Schedule::cScheduleEntry entry = channel.DeleteEntry(sId);
    // A span of one over that local gives the reply the same shape as a listing.
    sendJson(response, 200, Schedule::entriesJson(std::span(&entry, 1), channel.get_Zone()));
  });
}

// This and the two handlers below differ only in the cChannel method they pass, so checks, turn
// and reply stay alike for all three.
void handleScheduleNext(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  scheduleControl(context, request, response, &cChannel::NextEntry);
}

void handleScheduleHold(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  scheduleControl(context, request, response, &cChannel::HoldSchedule);
}

void handleScheduleRelease(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  scheduleControl(context, request, response, &cChannel::ReleaseSchedule);
}

}  // namespace Brenlow::Streamer::Tool::Serve
