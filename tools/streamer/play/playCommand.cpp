/*
 * Runs one play from its options to an exit code. The options are checked first, so that a bad
 * value throws before anything plays. Then the channel settings, the console with its log queue,
 * the clock and the logger are built and handed to the controller, and a console reader feeds it
 * typed lines, the end of input and stop signals. The order of the locals matters: they are
 * destroyed in reverse, so the reader goes before the controller it calls, and the controller
 * before the queue and the console it writes to.
 */
#include "tools/streamer/play/playCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "Streamer/Streamer.h"
#include "tools/streamer/channel/breakLength.h"
#include "tools/streamer/channel/cPlayPlan.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/common/cBlockedStopSignals.h"
#include "tools/streamer/common/cFastClock.h"
#include "tools/streamer/common/cLogQueue.h"
#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/common/cStderrWriterSink.h"
#include "tools/streamer/common/headerDescription.h"
#include "tools/streamer/play/cConsoleInput.h"
#include "tools/streamer/play/cPlayController.h"
#include "tools/streamer/play/commandSchedule.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr size_t knFastReadAhead = 1 << 16;

cOutputOptions outputOptions(const cPlayOptions& options, eBackend eKind) {
  cOutputOptions output;
  if (options.bStdout)
    output.sTarget = "-";
  else if (options.sUdpTarget)
    output.sTarget = "udp://" + *options.sUdpTarget;
  else if (!options.asOut.empty())
    output.sTarget = options.asOut.front();
  else
    output.sTarget = std::to_string(options.nPlaytimeId) + (eKind == eBackend::eMpeg ? ".ts" : ".out");
  // Depends on the number of paths alone, not on which target was picked above.
  if (options.asOut.size() == 2) output.sSecondTarget = options.asOut[1];
  output.bPsi = options.bPsi;
  output.nMuxRate = options.nMuxRate;
  output.nProgram = options.nProgram;
  output.nPmtPid = options.nPmtPid;
  output.bFast = options.bFast;
  return output;
}

// What left, for a network target or a mux rate, where the counts tell whether all went well.
std::string outputSummary(const std::string& sOutput, const cOutputCounters& counters) {
  std::string sLine = fmt::format("streamer: {}: {} data, {} PSI and {} null packets in {:.3f} s of stream time",
                                  sOutput, counters.nDataPackets, counters.nPsiPackets, counters.nNullPackets,
                                  std::chrono::duration<double>(counters.streamTime).count());
  // One non-zero count is enough to bring in the datagram part; otherwise the line stays short.
  if (counters.nDatagrams || counters.nSendErrors || counters.nRefused)
    sLine += fmt::format(", {} datagrams, {}", counters.nDatagrams, counters.ErrorText());
  if (const std::string sTransport = counters.TransportText(); !sTransport.empty()) sLine += "; " + sTransport;
  return sLine;
}

}  // namespace

// A failure up to the making of the controller leaves as an exception. One thrown by Run is
// written to the console here and becomes exit code 1.
int runPlay(const cPlayOptions& options) {
  // Before any thread starts, so that every thread leaves SIGINT, SIGTERM and SIGHUP to cConsoleInput.
  const cBlockedStopSignals blockedSignals;
  // With an error code is_directory returns false instead of throwing, so a directory that cannot
  // be examined gets the same message as a missing one.
  std::error_code error;
  if (!std::filesystem::is_directory(options.dir, error))
    throw std::runtime_error("directory not found: " + options.dir.string());
  const std::optional<eBackend> eKind = chosenBackend(options.dir, options.nPlaytimeId, options.sBackend);
  if (options.headerXml && *eKind != eBackend::eMpeg)
    throw std::runtime_error("--header-xml " + options.headerXml->string() + " applies to the mpeg back end only");
  if (options.sPlatform)
    if (const std::optional<std::string> sProblem = platformProblem(*options.sPlatform))
      throw std::runtime_error("--platform: " + *sProblem);
  std::vector<cScheduledCommand> aSchedule;
  if (options.commandsFile) aSchedule = readCommandSchedule(*options.commandsFile);
  if (options.breakSeconds && !isBreakLength(*options.breakSeconds))
    throw std::runtime_error(fmt::format("--breaks {}: {}", *options.breakSeconds, kBreakLengthRule));

  cChannelSettings channel;
  channel.eKind = *eKind;
  channel.output = outputOptions(options, *eKind);
  channel.sPlatform = options.sPlatform;
  if (options.headerXml) channel.pHeaderInfo = readHeaderDescription(*options.headerXml);
  // A fast play gets a break length even when none was given, and it is then 0; without either
  // option the field stays as it was. Seconds are rounded to whole milliseconds: 1.2346 becomes
  // 1235.
  if (options.breakSeconds || options.bFast)
    channel.breakLength = std::chrono::milliseconds(std::llround(options.breakSeconds.value_or(0.0) * 1000.0));
  channel.bDeleteExpired = options.bDeleteExpired;
  // An offline render reads its data file in large blocks: a read per module was most of its time.
  if (options.bFast) channel.nDataReadAhead = knFastReadAhead;

  // The channel's threads call these; the controller, and the channel with it, goes first.
  cStderrWriter console;
  // Every line of the play leaves through the log's queue, in one order, and the queue writes
  // them all before the play returns. A render waits for its log rather than drop a line.
  cLogQueue logQueue({std::make_shared<cStderrWriterSink>(console)}, cStderrLogger::lineText,
                     {.bWaitWhenFull = options.bFast});
  // Takes the queue away from the console on every way out, exceptions included. It is declared
  // after the queue, so it runs before the queue is destroyed and the console is not left with a
  // dangling pointer.
  struct cQueueSetWhileInScope {
    cStderrWriter& console;
    ~cQueueSetWhileInScope() { console.set_Queue(nullptr); }
  } const queueSet{console};
  console.set_Queue(&logQueue);
  std::shared_ptr<cClock> pClock;
  if (options.bFast)
    pClock = std::make_shared<cFastClock>(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
  else
    pClock = std::make_shared<cSystemClock>();
  // The logger reads the play's clock, so the lines of a fast play carry its stream time and not
  // the wall clock's. The lambda holds a raw pointer; pClock is declared earlier and so outlives
  // this logger.
  auto pLogger = std::make_shared<cStderrLogger>(console, options.nLogLevel, [pClock = pClock.get()] { return pClock->Now(); });

  cPlaySetup setup;
  setup.channel = std::move(channel);
  setup.pClock = pClock;
  setup.pLogger = pLogger;
  setup.dir = options.dir;
  setup.nPlaytimeId = options.nPlaytimeId;
  setup.bStartPaused = options.bStartPaused;
  setup.aSchedule = std::move(aSchedule);
  setup.nMaxModules = options.nMaxModules;
  setup.pConsole = &console;
  cPlayController controller(std::move(setup));
  cConsoleInput input({[&controller](std::string sLine) { controller.OnInputLine(std::move(sLine)); },
                       [&controller] { controller.OnInputClosed(); }, [&controller] { controller.OnStopSignal(); }},
                      &console);

  int nExit = 1;
  try {
    nExit = controller.Run();
  } catch (const std::exception& playError) {
    console.WriteLine(std::string("streamer: cannot play playtime ") + std::to_string(options.nPlaytimeId) + ": " +
                      playError.what());
    return 1;
  }
  // Reached also when Run reported a failure by returning 1, so a failed play still gets its
  // summary; only a play that threw goes without.
  const cChannelOutput& output = controller.get_Channel().get_Output();
  const cOutputCounters counters = output.LastCounters();
  if (options.nMuxRate || output.get_IsNetwork()) console.WriteLine(outputSummary(output.Describe(), counters));
  return nExit;
}

}  // namespace Brenlow::Streamer::Tool
