/*
 * Plays one playtime from start to end: options are checked first, then content is cued and
 * inspected, and the results size the send model and build the output stage and the controller
 * that runs the play. Packets flow from the streamer's send delegate into the output stage and are
 * then reported to the controller, while console input and log messages reach the controller
 * through callbacks. These callbacks hold references to locals of the play function, so the order
 * of declaration there, and the guard that destroys the streamer first, keep them valid. Setup
 * errors are thrown to the caller; once the play has begun they become a console line and exit
 * code 1.
 */
#include "tools/streamer/player.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "Streamer/Streamer.h"
#include "tools/streamer/backendKind.h"
#include "tools/streamer/commandSchedule.h"
#include "tools/streamer/consoleInput.h"
#include "tools/streamer/fastClock.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/playController.h"
#include "tools/streamer/productionFiles.h"
#include "tools/streamer/productionInspection.h"
#include "tools/streamer/stderrLogger.h"

namespace Brenlow::Streamer::Tool {

namespace {

std::unique_ptr<cStreamer> makeStreamer(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return std::make_unique<cStreamerMpeg>();
    case eBackend::eOpenTv: return std::make_unique<cStreamerOpen>();
    case eBackend::eVbi: return std::make_unique<cStreamerVbi>();
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::make_unique<cStreamerMpeg>();
}

// Parses and checks the header description before anything plays, so a bad one is named at once.
std::shared_ptr<cMpegHeaderInfo> readHeaderInfo(const std::filesystem::path& file) {
  const std::string sXml = readTextFile(file);
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  try {
    pInfo->set_MpegHeaderInfoString(sXml);
  } catch (const std::exception& error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
  // An unset type is reported further down as a malformed PMT, while a type that is set but empty
  // passes both checks.
  const std::optional<std::string> sType = pInfo->get_PrivateDataType();
  if (sType && !sType->empty() && *sType != "PrivateSection" && *sType != "ElementaryStream" &&
      *sType != "PreparedStreamExceptPid")
    throw std::runtime_error(file.string() + ": unknown private data type \"" + *sType +
                             "\" (expected PrivateSection, ElementaryStream or PreparedStreamExceptPid)");
  if (!sType) throw std::runtime_error(file.string() + ": the first child of PMT is not an element");
  return pInfo;
}

// The callback calls one module takes, as the back end cuts it.
cSendThreadModel::cUnits sendUnits(eBackend eKind, const cProductionConfig& config, const std::optional<std::string>& sPlatform) {
  const int32_t M = config.nStaticDataSize;
  const int32_t D = std::max(0, config.nDynamicDataSize);
  // Each part is divided on its own, so leftover bytes of the two never join into a line: with M =
  // 50 and D = 50 this gives 1 + 1 = 2, though 100 / 33 is 3. The cap therefore matters for
  // units(M + D).
  const int32_t nLines = M / 33 + D / 33;  // the most data lines one VBI send takes
  const auto units = [&](int32_t nBytes) -> int32_t {
    switch (eKind) {
      case eBackend::eMpeg: return nBytes / 188;
      // The per-module minimum is applied last, so it wins over both the cap and the byte count,
      // even for a size of zero.
      case eBackend::eVbi: return std::max(cStreamerVbi::smk_nLinesPerModule, std::min(nLines, nBytes / 33));
      case eBackend::eOpenTv: return 1;
    }
    return 1;
  };
  cSendThreadModel::cUnits result;
  result.nStatic = units(M);
  result.nWithLiveBlock = result.nStatic;
  if (eKind == eBackend::eOpenTv) return result;  // a live block is merged into the module
  std::string sLower = sPlatform.value_or("");
  std::transform(sLower.begin(), sLower.end(), sLower.begin(), [](unsigned char c) { return std::tolower(c); });
  // For MPEG with M = 1880 and D = 376, "motorola" gives 376 / 188 = 2 units. "sa" gives 3 * (2256
  // / 188) = 36 for data type 0 and 3 * 2 = 6 for other types. Any other platform keeps the static
  // count of 10.
  if (sLower == "motorola") result.nWithLiveBlock = units(D);
  if (sLower == "sa") result.nWithLiveBlock = 3 * (config.nDataType == 0 ? units(M + D) : units(D));
  return result;
}

cOutputOptions outputOptions(const cPlayOptions& options, eBackend eKind) {
  cOutputOptions output;
  // Standard output wins over a UDP target, and that over a file. With none of them given,
  // playtime 12 goes to "12.ts" for MPEG and to "12.out" for the other back ends.
  if (options.bStdout)
    output.sTarget = "-";
  else if (options.sUdpTarget)
    output.sTarget = "udp://" + *options.sUdpTarget;
  else
    output.sTarget = options.outFile.value_or(std::to_string(options.nPlaytimeId) + (eKind == eBackend::eMpeg ? ".ts" : ".out")).string();
  output.bPsi = options.bPsi;
  output.nMuxRate = options.nMuxRate;
  output.nProgram = options.nProgram;
  output.nPmtPid = options.nPmtPid;
  output.bFast = options.bFast;
  return output;
}

// What left, for a network target or a mux rate, where the counts tell whether all went well.
std::string outputSummary(const cOutputStage& output) {
  const cOutputCounters counters = output.Counters();
  std::string sLine = fmt::format("streamer: {}: {} data, {} PSI and {} null packets in {:.3f} s of stream time",
                                  output.Describe(), counters.nDataPackets, counters.nPsiPackets, counters.nNullPackets,
                                  std::chrono::duration<double>(counters.streamTime).count());
  if (counters.nDatagrams || counters.nSendErrors || counters.nRefused)
    sLine += fmt::format(", {} datagrams, {}", counters.nDatagrams, counters.ErrorText());
  return sLine;
}

// The library's errors as one line that names what is at fault. The library writes file names
// with "\" for the directory separator; here they are shown as the file system has them.
std::runtime_error cueFailure(const std::exception& error) {
  std::string sMessage = error.what();
  // The name is added only if the message lacks it. This comparison has to come before the
  // separators are replaced, because afterwards a name containing "\" would no longer be found in
  // the text and would be shown twice.
  if (const auto* pNotFound = dynamic_cast<const cFileNotFoundError*>(&error);
      pNotFound && !pNotFound->get_FileName().empty() && sMessage.find(pNotFound->get_FileName()) == std::string::npos)
    sMessage += " (" + pNotFound->get_FileName() + ")";
  std::replace(sMessage.begin(), sMessage.end(), '\\', '/');
  return std::runtime_error(sMessage);
}

}  // namespace

int runPlay(const cPlayOptions& options) {
  // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to cConsoleInput.
  const cBlockedStopSignals blockedSignals;
  const std::optional<eBackend> eKind = parseBackend(options.sBackend);
  if (!eKind) throw std::runtime_error(unknownBackendMessage(options.sBackend));
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so an unreadable path ends
  // in the same message as a missing one.
  if (!std::filesystem::is_directory(options.dir, error))
    throw std::runtime_error("directory not found: " + options.dir.string());
  if (options.headerXml && *eKind != eBackend::eMpeg)
    throw std::runtime_error("--header-xml " + options.headerXml->string() + " applies to the mpeg back end only");
  const std::shared_ptr<cMpegHeaderInfo> pHeaderInfo = options.headerXml ? readHeaderInfo(*options.headerXml) : nullptr;
  std::vector<cScheduledCommand> aSchedule;
  if (options.commandsFile) aSchedule = readCommandSchedule(*options.commandsFile);
  // NaN passes both range comparisons, hence the separate finite test. The upper bound of 365 days
  // keeps the later conversion to milliseconds well within range.
  if (options.breakSeconds && (!std::isfinite(*options.breakSeconds) || *options.breakSeconds < 0 ||
                               *options.breakSeconds > 86400.0 * 365))
    throw std::runtime_error("--breaks " + std::to_string(*options.breakSeconds) + " is not a break length in seconds");

  // The streamer's threads call these; the streamer is destroyed first (see below).
  cStderrWriter console;
  // Null until the controller exists, so messages logged while content is cued are not forwarded
  // to it. Atomic because log calls may come from the streamer's threads.
  std::atomic<cPlayController*> pController{nullptr};
  std::shared_ptr<cClock> pClock;
  std::shared_ptr<cFastClock> pFastClock;
  if (options.bFast) {
    pFastClock = std::make_shared<cFastClock>(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
    pClock = pFastClock;
  } else {
    pClock = std::make_shared<cSystemClock>();
  }
  auto pLogger = std::make_shared<cStderrLogger>(
      console, options.nLogLevel, [pClock = pClock.get(), pFast = pFastClock.get()] { return pFast ? pFast->Peek() : pClock->Now(); },
      [&pController](IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sMessage) {
        if (cPlayController* p = pController.load()) p->OnLogMessage(eLevel, sMessage);
      });

  std::unique_ptr<cStreamer> pStreamer = makeStreamer(*eKind);
  // The streamer is declared before the output and the controller, so scope order alone would
  // destroy it after them. The guard refers to the pointer and resets it when the guard itself
  // goes, so what counts is that the guard is declared last. If setup throws before that, the
  // unique_ptr cleans up as usual.
  struct cStreamerGoesFirst {
    std::unique_ptr<cStreamer>& pStreamer;
    ~cStreamerGoesFirst() { pStreamer.reset(); }
  };
  pStreamer->set_Logger(pLogger);
  // Serves for cueing; it is replaced by the output stage's sender clock, which can exist only
  // after the inspection that describes the transport.
  pStreamer->set_Clock(pClock);
  try {
    pStreamer->SetContentDirectory(options.nPlaytimeId, options.dir.string());
    pStreamer->CueContent(options.nPlaytimeId);
  } catch (const std::exception& cueError) {
    throw cueFailure(cueError);
  }
  const cProductionInspection inspection = inspectProductionFiles(options.dir, options.nPlaytimeId, *eKind);
  const cSendThreadModel::cUnits units = sendUnits(*eKind, inspection.config, options.sPlatform);
  // Integer division makes this zero for a module smaller than one packet: 100 bytes in MPEG give
  // 100 / 188 = 0.
  if (units.nStatic <= 0)
    throw std::runtime_error("module size " + std::to_string(inspection.config.nStaticDataSize) + " in " +
                             inspection.files.configFile.string() + " holds no whole packet");

  std::vector<eTriggerType> aTriggers;
  for (const cModuleInspection& module : inspection.report.aModules) aTriggers.push_back(module.eType);
  std::optional<std::chrono::milliseconds> breakLength;
  // Fast mode without a given length uses breaks of 0 ms, whereas real time leaves the length
  // unset. A value of 2.5 becomes 2500 ms.
  if (options.breakSeconds || options.bFast)
    breakLength = std::chrono::milliseconds(std::llround(options.breakSeconds.value_or(0.0) * 1000.0));

  const cOutputOptions outputSettings = outputOptions(options, *eKind);
  cOutputStage output(outputSettings, *eKind, describeTransport(inspection, pHeaderInfo), pClock,
                      [&console](const std::string& sLine) { console.WriteLine(sLine); });
  pStreamer->set_Clock(output.get_SenderClock());
  // The cast holds because header information is loaded only for the MPEG back end, for which
  // makeStreamer creates this very type.
  if (pHeaderInfo) static_cast<cStreamerMpeg&>(*pStreamer).set_MpegHeaderInfo(pHeaderInfo);
  if (options.sPlatform) pStreamer->set_Platform(options.sPlatform);
  pStreamer->set_DeleteExpiredProdFlag(options.bDeleteExpired);

  // Values are matched to the members of cPlaySetup by position, so the order must follow the
  // struct. The module size and dynamic size at the end share a type, and swapping them would
  // still compile.
  cPlaySetup setup{pStreamer.get(),
                   options.nPlaytimeId,
                   std::string(transportSuffix(*eKind)),
                   pClock,
                   pFastClock.get(),
                   cSendThreadModel(aTriggers, inspection.config.bUsesSegments, units),
                   cBreakAutomation(aTriggers, breakLength),
                   std::move(aSchedule),
                   options.bStartPaused,
                   options.nMaxModules,
                   inspection.nDataBytes,
                   inspection.config.nStaticDataSize,
                   inspection.config.nDynamicDataSize,
                   &console};
  cPlayController controller(std::move(setup));
  // From here on log messages reach the controller too. This and the clock's observer are set
  // before Run starts the play.
  pController.store(&controller);
  if (pFastClock) pFastClock->set_Observer(&controller);
  // A write error is handed to the controller rather than thrown through the library's thread.
  // OnPacket is called in either case, after the write attempt.
  pStreamer->m_delegateSendPacketToOutput = [&controller, &output](std::span<const uint8_t> aPacket) {
    try {
      output.Packet(aPacket);
    } catch (const std::exception& writeError) {
      controller.OnSinkFailure(writeError.what());
    }
    controller.OnPacket();
  };
  cConsoleInput input({[&controller](std::string sLine) { controller.OnInputLine(std::move(sLine)); },
                       [&controller] { controller.OnInputClosed(); }, [&controller] { controller.OnStopSignal(); }});
  // Destroyed before the controller, the sink and the logger that its threads use.
  const cStreamerGoesFirst streamerGoesFirst{pStreamer};

  int nExit = 1;
  try {
    nExit = controller.Run();
  } catch (const std::exception& playError) {
    console.WriteLine(std::string("streamer: cannot play playtime ") + std::to_string(options.nPlaytimeId) + ": " +
                      playError.what());
    return 1;
  }
  // Finishing explicitly lets an error on closing be reported and turn a successful play into exit
  // code 1. It also runs when Run returned 1, but not when Run threw.
  try {
    output.Finish();
  } catch (const std::exception& closeError) {
    console.WriteLine(std::string("streamer: ") + closeError.what());
    return 1;
  }
  if (outputSettings.nMuxRate || output.Counters().nDatagrams || output.Counters().nSendErrors)
    console.WriteLine(outputSummary(output));
  return nExit;
}

}  // namespace Brenlow::Streamer::Tool
