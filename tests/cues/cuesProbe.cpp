// cues_probe URL [--seconds N] [--offset-ms N]: runs one cue source on the system clock, as a
// channel would, and prints what it does as JSON lines on standard output: each log line, each
// break out and return (with its splice time and the time of the call, in Unix seconds), once
// {"event": "ready"} and, on SIGTERM, SIGINT or after N seconds, {"event": "status"}.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Streamer/platform/cSystemClock.h"
#include "tools/streamer/cues/cCueSource.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Tool::Cues;
using nlohmann::json;

namespace {

// Held for a whole line, since log lines and breaks can be printed from the cue source's threads
// while main prints too.
std::mutex g_outMutex;

// Keeps the fraction: 1500 ms after the epoch gives 1.5.
double unixSeconds(tUtcTime dt) { return std::chrono::duration<double>(dt.time_since_epoch()).count(); }

// std::endl flushes each line, so a process reading through a pipe sees an event when it happens
// and not when a buffer fills.
void print(const json& j) {
  std::scoped_lock lock(g_outMutex);
  std::cout << j.dump() << std::endl;
}

// The switch has no default, which lets a compiler warn about a level without a name. A value
// outside the enumeration falls through to "?".
const char* levelName(IStreamerLogger::eStreamerLogLevel e) {
  switch (e) {
    case IStreamerLogger::eStreamerLogLevel_DETAIL: return "DETAIL";
    case IStreamerLogger::eStreamerLogLevel_FAILURE: return "FAILURE";
    case IStreamerLogger::eStreamerLogLevel_WARNING: return "WARNING";
    case IStreamerLogger::eStreamerLogLevel_INFO: return "INFO";
    case IStreamerLogger::eStreamerLogLevel_CONFIG: return "CONFIG";
  }
  return "?";
}

const char* originName(eCueOrigin e) { return e == eCueOrigin::eSpliceInsert ? "splice_insert" : "segmentation"; }

// Stands in for a channel: it prints each call and acts on none. "splice" and "called" are both
// Unix seconds, so their difference is the notice given: a splice at 1000.0 called at 996.0 came
// four seconds ahead.
class cPrintingChannel : public ICueActions {
public:
  explicit cPrintingChannel(std::shared_ptr<cClock> pClock) : m_pClock(std::move(pClock)) {}
  void BreakOut(const cCueBreak& brk) override {
    json j{{"event", "out"}, {"event_id", brk.nEventId}, {"origin", originName(brk.eOrigin)},
           {"segmentation_type", brk.nSegmentationType}, {"cue", brk.sCue}, {"splice", unixSeconds(brk.dtSplice)},
           {"called", unixSeconds(m_pClock->Now())}};
    // A break without a planned end has no "planned_end" key at all, rather than a null one.
    if (brk.dtPlannedEnd) j["planned_end"] = unixSeconds(*brk.dtPlannedEnd);
    print(j);
  }
  void BreakReturn(const cCueReturn& ret) override {
    print({{"event", "return"}, {"event_id", ret.nEventId}, {"origin", originName(ret.eOrigin)}, {"cue", ret.sCue},
           {"splice", unixSeconds(ret.dtSplice)}, {"called", unixSeconds(m_pClock->Now())},
           {"why", std::string(cueEndName(ret.eWhy))}});
  }

private:
  // The same clock object that main gives to the cue source, so the time of a call can be compared
  // with the splice time.
  std::shared_ptr<cClock> m_pClock;
};

json statusJson(const cCueSource::cStatus& s) {
  json counters = json::object();
  // Runs over the whole enumeration, so a command that was never seen is still listed, with 0. The
  // enumerators serve as indexes and must count up from 0 without holes.
  for (size_t n = 0; n < cCueCounters::eCommand_Count; ++n)
    counters[std::string(cCueCounters::Label(static_cast<cCueCounters::eCommand>(n)))] = s.counters.anByCommand[n];
  json j{{"event", "status"},
         {"state", std::string(cCueSource::StateName(s.eState))},
         {"counters", counters},
         {"malformed", s.counters.nMalformed},
         {"ignored_segmentations", s.counters.nIgnoredSegmentations},
         {"clock_locked", s.bClockLocked},
         {"clock_resets", s.nClockResets},
         {"packets", s.stream.nPackets},
         {"sync_losses", s.stream.nSyncLosses},
         {"continuity_errors", s.stream.nContinuityErrors},
         {"pending", s.nPendingBreaks},
         {"on_air", s.onAir.has_value()}};
  // The programme, its splice PID and the jitter are each left out while they have no value, so a
  // reader must test for the key first.
  if (s.program) {
    j["program"] = {{"number", s.program->nProgram}, {"pmt_pid", s.program->nPmtPid}, {"pcr_pid", s.program->nPcrPid}};
    if (s.program->nSplicePid) j["program"]["scte35_pid"] = *s.program->nSplicePid;
  }
  if (s.clockJitter) j["clock_jitter_ms"] = std::chrono::duration<double, std::milli>(*s.clockJitter).count();
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: cues_probe URL [--seconds N] [--offset-ms N]\n";
    return 2;
  }
  double dSeconds = 3600;
  cCueOptions options;
  for (int n = 2; n + 1 < argc; n += 2) {
    const std::string sOption = argv[n];
    if (sOption == "--seconds")
      dSeconds = std::stod(argv[n + 1]);
    else if (sOption == "--offset-ms")
      options.offset = std::chrono::milliseconds(std::stoi(argv[n + 1]));
    else {
      std::cerr << "cues_probe: unknown option " << sOption << "\n";
      return 2;
    }
  }
  // The stop signals go to sigtimedwait here, not to the cue source's threads.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // This must come before the cue source is made, because a thread inherits the mask of the one
  // that starts it. sigtimedwait also needs the signals blocked: otherwise their default action
  // would end the process before the status is printed.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    const cCueSourceUrl url = cCueSourceUrl::Parse(argv[1]);
    auto pClock = std::make_shared<cSystemClock>();
    // Locals are destroyed in reverse order, so the source goes first and the channel is still
    // there for a break reported while it shuts down.
    cPrintingChannel channel(pClock);
    auto log = [](IStreamerLogger::eStreamerLogLevel e, const std::string& s) {
      print({{"event", "log"}, {"level", levelName(e)}, {"line", s}});
    };
    cCueSource source(url, pClock, channel, log, options);
    // Printed once the constructor has returned; if that throws, the reader gets "error" and no
    // "ready". Log lines may come before it.
    print({{"event", "ready"}, {"port", source.get_LocalPort()}});
    // Splits the seconds into whole ones and nanoseconds: 2.5 becomes 2 s and 500,000,000 ns.
    timespec wait{static_cast<time_t>(dSeconds), static_cast<long>((dSeconds - static_cast<double>(static_cast<time_t>(dSeconds))) * 1e9)};
    // A stop signal returns its number and a timeout fails with EAGAIN, and both end the loop.
    // Only an interruption by another signal's handler waits again.
    while (sigtimedwait(&stops, nullptr, &wait) < 0 && errno == EINTR) {
    }
    // Read while the source is still running, as it is destroyed only at the end of this block.
    print(statusJson(source.Status()));
  } catch (const std::exception& e) {
    // Failures are reported as a JSON line too, so standard output stays readable line by line.
    print({{"event", "error"}, {"message", e.what()}});
    return 1;
  }
  return 0;
}
