#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/streamer/cues/cCueCounters.h"
#include "tools/streamer/serve/cLatenessHistogram.h"

namespace Brenlow::Streamer::Tool::Serve {

// What one channel shows on the metrics page, read at one moment.
struct cChannelMetrics {
  std::string sName;
  std::array<uint64_t, 6> anModulesByKind{};  // by eModuleKind
  int32_t nState = 0;                         // an eStreamerStreamState value
  cLatenessHistogram::cSnapshot lateness;
  uint64_t nSendErrors = 0;
  uint64_t nPlayFailures = 0;
  bool bOnAir = false;                     // a module went out within two module periods
  double dStateSeconds = 0;                // in the current state
  std::optional<double> holdLimitSeconds;  // max_hold, when the channel has one
  // What an SRT or RIST output's link tells, over the life of the channel's target.
  struct cLink {
    double dRttSeconds = 0;
    uint64_t nRetransmitted = 0;
    uint64_t nDropped = 0;
  };
  std::optional<cLink> srt;
  std::optional<cLink> rist;
  // The programme's cues, when the channel follows them.
  struct cCues {
    Cues::cCueCounters::cSnapshot counters;
    bool bUp = false;
  };
  std::optional<cCues> cues;
  cLatenessHistogram::cSnapshot scheduleOffset;  // each entry's first packet against its start
  uint64_t nScheduleMissed = 0;                  // entries skipped or missed
};

// The as-run writer's counters.
struct cAsRunMetrics {
  uint64_t nPending = 0;
  uint64_t nWritten = 0;
  uint64_t nDropped = 0;
  uint64_t nWriteFailures = 0;
  bool bDatabaseUp = true;
};

// The HTTP API's own.
struct cApiMetrics {
  uint64_t nControlCalls = 0;  // under way: waiting for their channel's turn or running
  uint64_t nLogLinesDropped = 0;  // the service's log lines lost because its queue was full
};

// The Prometheus text exposition format (version 0.0.4).
std::string renderMetricsPage(const std::vector<cChannelMetrics>& aChannels, const cAsRunMetrics& asRun,
                              const cApiMetrics& api);

}  // namespace Brenlow::Streamer::Tool::Serve
