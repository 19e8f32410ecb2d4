/*
 * Renders the service's metrics page as Prometheus text from snapshots passed in by the caller,
 * without reading any channel itself. The page is built family by family: a header, then one pass
 * over the channels for that family's samples, with the service-wide figures unlabelled by
 * channel. Families for links and cues come last and are left out altogether when no channel has
 * such data. Everything is appended to one string, so the order of the calls is the order on the
 * page.
 */
#include "tools/streamer/serve/metricsPage.h"

#include <fmt/format.h>

#include <algorithm>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/buildInfo.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// Each channel gets one sample per state listed here. A channel in a state missing from this list
// would show 0 on every line.
constexpr std::array<cStreamer::eStreamerStreamState, 4> kStates{
    cStreamer::eStreamerStreamState_STOPPED, cStreamer::eStreamerStreamState_PAUSED,
    cStreamer::eStreamerStreamState_RUNNING, cStreamer::eStreamerStreamState_WAITINGFORPAUSE};

// Call it once per family, directly before its samples: the format allows one HELP and one TYPE
// line for a name and wants the family's lines together.
void header(std::string& sPage, const char* sName, const char* sType, const char* sHelp) {
  fmt::format_to(std::back_inserter(sPage), "# HELP {} {}\n# TYPE {} {}\n", sName, sHelp, sName, sType);
}

// Channel names are [a-z0-9-] only, so they need no escaping in a label value.
std::string label(const std::string& sChannel) { return "channel=\"" + sChannel + "\""; }

// A family only where some channel has its output: a site without SRT sees no SRT metrics.
void renderLinks(std::string& sPage, const std::vector<cChannelMetrics>& aChannels, std::string_view sKind,
                 std::optional<cChannelMetrics::cLink> cChannelMetrics::*pLink) {
  // An empty channel list counts as none too, so nothing is written then, not even the headers.
  if (std::none_of(aChannels.begin(), aChannels.end(), [&](const cChannelMetrics& c) { return (c.*pLink).has_value(); }))
    return;
  auto out = std::back_inserter(sPage);
  // Writes one whole family; value picks the figure out of a link. With sKind "srt" and sWhat
  // "rtt_seconds" the name becomes "streamer_srt_rtt_seconds".
  const auto family = [&](std::string_view sWhat, const char* sType, const char* sHelp, auto value) {
    const std::string sName = fmt::format("streamer_{}_{}", sKind, sWhat);
    header(sPage, sName.c_str(), sType, sHelp);
    // The member pointer selects which optional link of the channel is read, so one function
    // serves both kinds; channels without that link get no line. Of the three braces in the
    // format, two print a literal one and the third belongs to the field.
    for (const cChannelMetrics& channel : aChannels)
      if (const auto& link = channel.*pLink) fmt::format_to(out, "{}{{{}}} {}\n", sName, label(channel.sName), value(*link));
  };
  family("rtt_seconds", "gauge", "The link's round-trip time, as its library last measured it.",
         [](const cChannelMetrics::cLink& link) { return link.dRttSeconds; });
  family("retransmitted_total", "counter", "Packets the link sent again.",
         [](const cChannelMetrics::cLink& link) { return link.nRetransmitted; });
  family("dropped_total", "counter", "Packets the sender dropped as too late or could not hand over.",
         [](const cChannelMetrics::cLink& link) { return link.nDropped; });
}

void renderCues(std::string& sPage, const std::vector<cChannelMetrics>& aChannels) {
  // Each loop below tests cues again, because one channel with a cue stream is enough to show the
  // families while others may have none.
  if (std::none_of(aChannels.begin(), aChannels.end(), [](const cChannelMetrics& c) { return c.cues.has_value(); })) return;
  auto out = std::back_inserter(sPage);
  using Cues::cCueCounters;
  header(sPage, "streamer_cues_total", "counter", "SCTE-35 sections of the programme's cue stream, by command.");
  for (const cChannelMetrics& channel : aChannels)
    if (channel.cues)
      for (size_t n = 0; n < cCueCounters::eCommand_Count; ++n)
        fmt::format_to(out, "streamer_cues_total{{{},command=\"{}\"}} {}\n", label(channel.sName),
                       cCueCounters::Label(static_cast<cCueCounters::eCommand>(n)), channel.cues->counters.anByCommand[n]);
  header(sPage, "streamer_cues_malformed_total", "counter", "Sections of the cue stream that could not be read.");
  for (const cChannelMetrics& channel : aChannels)
    if (channel.cues)
      fmt::format_to(out, "streamer_cues_malformed_total{{{}}} {}\n", label(channel.sName), channel.cues->counters.nMalformed);
  header(sPage, "streamer_cues_up", "gauge", "1 while the cue stream brings sections or PCRs, 0 once silent for 5 s.");
  for (const cChannelMetrics& channel : aChannels)
    if (channel.cues) fmt::format_to(out, "streamer_cues_up{{{}}} {}\n", label(channel.sName), channel.cues->bUp ? 1 : 0);
}

}  // namespace

std::string renderMetricsPage(const std::vector<cChannelMetrics>& aChannels, const cAsRunMetrics& asRun,
                              const cApiMetrics& api) {
  std::string sPage;
  // The iterator refers to sPage, so header(), the render helpers and writes through out can
  // alternate, each appending at the current end.
  auto out = std::back_inserter(sPage);
  header(sPage, "streamer_modules_on_air_total", "counter", "Modules handed to the back end, by kind.");
  // The channels are walked anew for each family rather than once for the whole page, since one
  // walk would scatter a family's lines among the others.
  for (const cChannelMetrics& channel : aChannels)
    for (size_t nKind = 0; nKind < channel.anModulesByKind.size(); ++nKind)
      fmt::format_to(out, "streamer_modules_on_air_total{{{},kind=\"{}\"}} {}\n", label(channel.sName),
                     moduleKindName(static_cast<eModuleKind>(nKind)), channel.anModulesByKind[nKind]);
  header(sPage, "streamer_channel_state", "gauge", "1 for the state the channel is in, 0 for the others.");
  for (const cChannelMetrics& channel : aChannels)
    for (const auto eState : kStates)
      fmt::format_to(out, "streamer_channel_state{{{},state=\"{}\"}} {}\n", label(channel.sName),
                     cStreamer::streamStateText(eState), channel.nState == eState ? 1 : 0);
  header(sPage, "streamer_channel_on_air", "gauge", "1 while a module went out within the last two module periods (4 s).");
  for (const cChannelMetrics& channel : aChannels)
    fmt::format_to(out, "streamer_channel_on_air{{{}}} {}\n", label(channel.sName), channel.bOnAir ? 1 : 0);
  header(sPage, "streamer_channel_state_seconds", "gauge", "Time since the channel entered its current state.");
  // Three decimals give milliseconds: 2.5 is printed as 2.500.
  for (const cChannelMetrics& channel : aChannels)
    fmt::format_to(out, "streamer_channel_state_seconds{{{}}} {:.3f}\n", label(channel.sName), channel.dStateSeconds);
  header(sPage, "streamer_channel_hold_limit_seconds", "gauge",
         "The longest the channel may stay PAUSED or WAITINGFORPAUSE (max_hold); only channels that have one.");
  // A channel without a limit gets no line at all; a 0 would read as a limit of no time. The
  // channel label matches the one on the state's seconds, so the two can be compared.
  for (const cChannelMetrics& channel : aChannels)
    if (channel.holdLimitSeconds)
      fmt::format_to(out, "streamer_channel_hold_limit_seconds{{{}}} {}\n", label(channel.sName), *channel.holdLimitSeconds);
  header(sPage, "streamer_module_lateness_seconds", "histogram", "Time from a module's slot to its hand-over.");
  for (const cChannelMetrics& channel : aChannels) {
    // Buckets are cumulative in this format: latenesses of 0.05, 0.3 and 2 s against bounds 0.1
    // and 0.5 would give 1, 2 and, for +Inf, 3. The loop relies on anCumulative having an entry
    // for each bound, in the same order.
    for (size_t n = 0; n < cLatenessHistogram::smk_adBounds.size(); ++n)
      fmt::format_to(out, "streamer_module_lateness_seconds_bucket{{{},le=\"{}\"}} {}\n", label(channel.sName),
                     cLatenessHistogram::smk_adBounds[n], channel.lateness.anCumulative[n]);
    // The +Inf bucket must equal the count line, so both are written from nCount.
    fmt::format_to(out, "streamer_module_lateness_seconds_bucket{{{},le=\"+Inf\"}} {}\n", label(channel.sName),
                   channel.lateness.nCount);
    fmt::format_to(out, "streamer_module_lateness_seconds_sum{{{}}} {}\n", label(channel.sName), channel.lateness.dSum);
    fmt::format_to(out, "streamer_module_lateness_seconds_count{{{}}} {}\n", label(channel.sName), channel.lateness.nCount);
  }
  header(sPage, "streamer_send_errors_total", "counter", "Output writes or datagrams that failed.");
  for (const cChannelMetrics& channel : aChannels)
    fmt::format_to(out, "streamer_send_errors_total{{{}}} {}\n", label(channel.sName), channel.nSendErrors);
  header(sPage, "streamer_play_failures_total", "counter", "Plays that ended on a failure.");
  for (const cChannelMetrics& channel : aChannels)
    fmt::format_to(out, "streamer_play_failures_total{{{}}} {}\n", label(channel.sName), channel.nPlayFailures);
  header(sPage, "streamer_schedule_offset_seconds", "histogram",
         "When each schedule entry's first module left, against its start (early counts as on time).");
  // The same bucket bounds as for lateness apply here, so a change to them moves both histograms.
  for (const cChannelMetrics& channel : aChannels) {
    for (size_t n = 0; n < cLatenessHistogram::smk_adBounds.size(); ++n)
      fmt::format_to(out, "streamer_schedule_offset_seconds_bucket{{{},le=\"{}\"}} {}\n", label(channel.sName),
                     cLatenessHistogram::smk_adBounds[n], channel.scheduleOffset.anCumulative[n]);
    fmt::format_to(out, "streamer_schedule_offset_seconds_bucket{{{},le=\"+Inf\"}} {}\n", label(channel.sName),
                   channel.scheduleOffset.nCount);
    fmt::format_to(out, "streamer_schedule_offset_seconds_sum{{{}}} {}\n", label(channel.sName), channel.scheduleOffset.dSum);
    fmt::format_to(out, "streamer_schedule_offset_seconds_count{{{}}} {}\n", label(channel.sName),
                   channel.scheduleOffset.nCount);
  }
  header(sPage, "streamer_schedule_missed_total", "counter", "Schedule entries that did not air: missed or skipped.");
  for (const cChannelMetrics& channel : aChannels)
    fmt::format_to(out, "streamer_schedule_missed_total{{{}}} {}\n", label(channel.sName), channel.nScheduleMissed);
  header(sPage, "streamer_asrun_rows_pending", "gauge", "As-run rows waiting to be written.");
  // From here on the as-run figures belong to the whole service, so they are single samples
  // without a channel label.
  fmt::format_to(out, "streamer_asrun_rows_pending {}\n", asRun.nPending);
  header(sPage, "streamer_asrun_rows_written_total", "counter", "As-run rows written to the database.");
  fmt::format_to(out, "streamer_asrun_rows_written_total {}\n", asRun.nWritten);
  header(sPage, "streamer_asrun_rows_dropped_total", "counter", "As-run rows lost because the queue was full.");
  fmt::format_to(out, "streamer_asrun_rows_dropped_total {}\n", asRun.nDropped);
  header(sPage, "streamer_asrun_write_failures_total", "counter", "Batches the database refused.");
  fmt::format_to(out, "streamer_asrun_write_failures_total {}\n", asRun.nWriteFailures);
  header(sPage, "streamer_database_up", "gauge", "1 while the as-run record's last write or probe succeeded.");
  // A boolean is written as 1 or 0, because a sample's value must be a number.
  fmt::format_to(out, "streamer_database_up {}\n", asRun.bDatabaseUp ? 1 : 0);
  // The information sits in the labels and the value is constant, so a new version or commit
  // starts a new series.
  const cBuildInfo& build = buildInfo();
  header(sPage, "streamer_build_info", "gauge", "The version and commit of the running program, always 1.");
  // Version texts are [0-9A-Za-z.-] only, which needs no escaping in a label value.
  fmt::format_to(out, "streamer_build_info{{version=\"{}\",commit=\"{}\"}} 1\n", build.sVersion, build.sCommit);
  header(sPage, "streamer_api_control_calls", "gauge", "Control calls under way, waiting for their turn or running.");
  // The count of control calls can fall again, hence a gauge, while the dropped log lines below
  // are a running total.
  fmt::format_to(out, "streamer_api_control_calls {}\n", api.nControlCalls);
  header(sPage, "streamer_log_lines_dropped_total", "counter", "Log lines lost because the log could not keep up.");
  fmt::format_to(out, "streamer_log_lines_dropped_total {}\n", api.nLogLinesDropped);
  // The first argument goes into the metric names and the second selects the data, so the two must
  // name the same kind of link.
  renderLinks(sPage, aChannels, "srt", &cChannelMetrics::srt);
  renderLinks(sPage, aChannels, "rist", &cChannelMetrics::rist);
  renderCues(sPage, aChannels);
  return sPage;
}

}  // namespace Brenlow::Streamer::Tool::Serve
