/*
 * Answers requests for a channel's past with a database read and a reply in JSON or CSV. Each
 * handler does its work inside the callable it gives to answer: it finds the channel, reads the
 * query parameters, queries through readRecord and sets the reply last. A refused parameter or a
 * failed read is therefore thrown before the handler has written any reply of its own. The channel
 * is used through a const reference, and no control ticket is taken, so these reads do not wait
 * for a turn among the channel's calls.
 */
#include "tools/streamer/serve/recordRoutes.h"

#include <httplib.h>

#include "tools/streamer/schedule/reconcile.h"
#include "tools/streamer/schedule/scheduleJson.h"
#include "tools/streamer/serve/apiRoutes.h"
#include "tools/streamer/serve/cQueryParameters.h"
#include "tools/streamer/serve/cRequestError.h"
#include "tools/streamer/serve/wire.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// The top of the range for limit in both listings comes from the database interface, so a limit
// accepted here stays within what one read may return.
constexpr int32_t knMostRows = IAsRunDatabase::kMostRowsPerRead;
constexpr int32_t knDefaultAsRunRows = 100;
constexpr int32_t knDefaultHistoryRows = 1000;

void sendCsv(httplib::Response& response, const std::string& sCsv) {
  response.status = 200;
  response.set_content(sCsv, "text/csv; charset=utf-8");
}

// A read of the database, which may refuse: 503, the record as it was.
template <typename tRead>
auto readRecord(const char* sWhat, tRead read) {
  // Only cAsRunDatabaseError becomes a 503; any other exception from the callable passes through
  // unchanged.
  try {
    return read();
  } catch (const cAsRunDatabaseError& error) {
    throw cRequestError(503, std::string(sWhat) + " cannot be read: " + error.what());
  }
}

// The channel's local day of today.
cQueryParameters::cSpan today(const cChannel& channel) {
  // The clock is read once, so the offset and the date come from the same instant. Adding the
  // offset before flooring gives the local date, which Day turns back into UTC bounds. At an
  // offset of +2 h, 23:30 UTC on 1 May is 01:30 local on 2 May, so the day is 2 May and starts at
  // 22:00 UTC on 1 May.
  const tUtcTime dtNow = channel.Now();
  const auto local = std::chrono::floor<std::chrono::days>(dtNow + channel.get_Zone().OffsetAt(dtNow));
  const auto [dtFrom, dtTo] = channel.get_Zone().Day(std::chrono::year_month_day{local});
  return {dtFrom, dtTo};
}

}  // namespace

void handleAsRun(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    // The shared pointer stays in scope for the whole callable, which keeps the channel behind the
    // reference below alive until the reply is set.
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    const cChannel& channel = *pChannel;
    const cQueryParameters query(request.params, {"from", "to", "limit", "format"});
    const int32_t nLimit = query.Integer("limit", 1, knMostRows).value_or(knDefaultAsRunRows);
    const std::optional<tUtcTime> dtFrom = query.Instant("from"), dtTo = query.Instant("to");
    // Only a reversed pair is refused; equal bounds pass, and so does a single one.
    if (dtFrom && dtTo && *dtTo < *dtFrom) throw cRequestError(400, "\"to\" lies before \"from\"");
    // The format is read before the query, so a parameter error costs no database read.
    const bool bCsv = query.Csv();
    std::vector<cAsRunRecord> aRecords = readRecord("the as-run record", [&] {
      // One bound is enough to choose the read by time; only with neither are the newest rows
      // asked for.
      return dtFrom || dtTo ? context.database.AsRunBetween(channel.get_Name(), dtFrom, dtTo, nLimit)
                            : context.database.Recent(channel.get_Name(), nLimit);
    });
    if (bCsv) return sendCsv(response, Schedule::asRunCsv(aRecords));
    cAsRunList list;
    // The records are moved out one by one, so aRecords must not be used after this loop; the CSV
    // branch has already returned by then.
    for (cAsRunRecord& record : aRecords) list.aEntries.push_back(cAsRunEntry{std::move(record), std::nullopt, std::nullopt});
    sendJson(response, 200, list);
  });
}

void handleHistory(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    const cChannel& channel = *pChannel;
    const cQueryParameters query(request.params, {"from", "to", "limit", "format"});
    const int32_t nLimit = query.Integer("limit", 1, knMostRows).value_or(knDefaultHistoryRows);
    const std::optional<tUtcTime> dtFrom = query.Instant("from"), dtTo = query.Instant("to");
    if (dtFrom && dtTo && *dtTo < *dtFrom) throw cRequestError(400, "\"to\" lies before \"from\"");
    const bool bCsv = query.Csv();
    // Unlike the as-run listing, one call serves every case: empty bounds are passed on as they
    // are.
    const std::vector<cHistoryRow> aRows = readRecord(
        "the channel's history", [&] { return context.database.History(channel.get_Name(), dtFrom, dtTo, nLimit); });
    if (bCsv) return sendCsv(response, Schedule::historyCsv(aRows, channel.get_Zone()));
    sendJson(response, 200, Schedule::historyJson(aRows, channel.get_Zone()));
  });
}

void handleReconcile(const cApiContext& context, const httplib::Request& request, httplib::Response& response) {
  answer(context, response, [&] {
    const std::shared_ptr<cChannel> pChannel = channelOf(context, request.matches[1]);
    const cChannel& channel = *pChannel;
    const cQueryParameters query(request.params, {"from", "to", "date", "format"});
    // The default is the whole local day, with both sides set; it is worked out even when the
    // query brings its own span, because value_or takes a finished value.
    const cQueryParameters::cSpan span = query.Span(channel.get_Zone()).value_or(today(channel));
    const bool bCsv = query.Csv();
    // One side open: a day from the other.
    const tUtcTime dtFrom = span.dtFrom.value_or(*span.dtTo - std::chrono::hours(24));
    const tUtcTime dtTo = span.dtTo.value_or(dtFrom + std::chrono::hours(24));
    Schedule::cReconcileSettings settings;
    // The same channel clock that today() reads is handed over as the present; the other settings
    // keep their defaults.
    settings.dtNow = channel.Now();
    // The schedule and the record are both fetched inside this callable, so a database error in
    // either gives the same 503.
    const std::vector<Schedule::cReconcileLine> aLines = readRecord("the schedule and its record", [&] {
      return Schedule::reconcileChannel(context.database, channel.get_Name(), dtFrom, dtTo, settings);
    });
    if (bCsv) return sendCsv(response, Schedule::reconcileCsv(aLines, channel.get_Zone()));
    sendJson(response, 200, Schedule::reconcileJson(aLines, channel.get_Zone()));
  });
}

}  // namespace Brenlow::Streamer::Tool::Serve
