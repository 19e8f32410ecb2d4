/*
 * Renders one snapshot of cluster figures as Prometheus text, appending family after family to a
 * single string. Each family starts with its help and type lines, followed by its samples. Nothing
 * is read from the cluster here: the caller hands over the finished numbers.
 */
#include "tools/streamer/serve/cluster/clusterMetrics.h"

#include <fmt/format.h>

#include <iterator>

namespace Brenlow::Streamer::Tool::Serve::Cluster {

namespace {

void header(std::string& sPage, const char* sName, const char* sType, const char* sHelp) {
  fmt::format_to(std::back_inserter(sPage), "# HELP {} {}\n# TYPE {} {}\n", sName, sHelp, sName, sType);
}

}  // namespace

std::string renderClusterMetrics(const cClusterMetrics& metrics) {
  std::string sPage;
  // The iterator refers to sPage itself, so header() and the writes through out can take turns and
  // each appends at the current end.
  auto out = std::back_inserter(sPage);
  // Node and channel names are [a-z0-9-] only: no escaping in a label value.
  header(sPage, "streamer_cluster_channels_owned", "gauge", "Channels each node owns, as this node last read the record.");
  // A node with a count of 0 still gets its line, so its series does not vanish when it owns
  // nothing. In the format strings a doubled brace prints one brace.
  for (const auto& [sNode, nCount] : metrics.ownedByNode)
    fmt::format_to(out, "streamer_cluster_channels_owned{{node=\"{}\"}} {}\n", sNode, nCount);
  header(sPage, "streamer_cluster_takeovers_total", "counter",
         "Channels this node took from another owner whose lease lapsed or whose session ended.");
  // With no takeovers the map is empty and the family shows its two header lines alone.
  for (const auto& [sChannel, nCount] : metrics.takeoversByChannel)
    fmt::format_to(out, "streamer_cluster_takeovers_total{{channel=\"{}\"}} {}\n", sChannel, nCount);
  header(sPage, "streamer_cluster_lease_renewal_seconds", "histogram",
         "Time one beat of this node took in the database: its heart and every lease it holds renewed.");
  // Buckets are cumulative in this format: beats of 0.05, 0.3 and 2 s against bounds 0.1 and 0.5
  // would give 1, 2 and, for +Inf, 3. The snapshot's counts must therefore be running totals, in
  // the order of the bounds.
  for (size_t n = 0; n < cLatenessHistogram::smk_adBounds.size(); ++n)
    fmt::format_to(out, "streamer_cluster_lease_renewal_seconds_bucket{{le=\"{}\"}} {}\n", cLatenessHistogram::smk_adBounds[n],
                   metrics.renewal.anCumulative[n]);
  // The +Inf bucket holds every observation, so it comes from the same nCount as the count line
  // below.
  fmt::format_to(out, "streamer_cluster_lease_renewal_seconds_bucket{{le=\"+Inf\"}} {}\n", metrics.renewal.nCount);
  fmt::format_to(out, "streamer_cluster_lease_renewal_seconds_sum {}\n", metrics.renewal.dSum);
  fmt::format_to(out, "streamer_cluster_lease_renewal_seconds_count {}\n", metrics.renewal.nCount);
  header(sPage, "streamer_cluster_database_up", "gauge", "1 while this node's own session with the cluster's database answers.");
  fmt::format_to(out, "streamer_cluster_database_up {}\n", metrics.bConnected ? 1 : 0);
  return sPage;
}

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
