#pragma once

#include <string>

#include "tools/streamer/serve/cluster/cClusterMember.h"

namespace Brenlow::Streamer::Tool::Serve::Cluster {

// The cluster's part of the metrics page, in the Prometheus text format: the channels each node
// owns as this node reads the record, the takeovers this node made, and the time each beat with
// its lease renewals took.
std::string renderClusterMetrics(const cClusterMetrics& metrics);

}  // namespace Brenlow::Streamer::Tool::Serve::Cluster
