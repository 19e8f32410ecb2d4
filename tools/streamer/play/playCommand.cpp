#include "tools/streamer/play/playCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/common/cFastClock.h"
#include "tools/streamer/common/cLogQueue.h"
#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/common/cStderrWriterSink.h"
#include "tools/streamer/common/productionFiles.h"
#include "tools/streamer/common/productionInspection.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/play/cConsoleInput.h"
#include "tools/streamer/play/cPlayController.h"
#include "tools/streamer/play/commandSchedule.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Parses and checks the header description before anything plays, so a bad one is named at once.
std::shared_ptr<cMpegHeaderInfo> readHeaderInfo(const std::filesystem::path& file) {
  const std::string sXml = readTextFile(file);
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  try {
    pInfo->set_MpegHeaderInfoString(sXml);
  } catch (const std::exception& error) {
    throw std::runtime_error(file.string() + ": " + error.what());
  }
  const std::optional<std::string> sType = pInfo->get_PrivateDataType();
  if (sType && !sType->empty() && *sType != "PrivateSection" && *sType != "ElementaryStream" &&
      *sType != "PreparedStreamExceptPid")
    throw std::runtime_error(file.string() + ": unknown private data type \"" + *sType +
                             "\" (expected PrivateSection, ElementaryStream or PreparedStreamExceptPid)");
  if (!sType) throw std::runtime_error(file.string() + ": the first child of PMT is not an element");
  return pInfo;
}

// What the play needs to know of its production besides what the library cues.
struct cPlayedProduction {
  cProductionConfig config;
  uint64_t nDataBytes = 0;
  std::vector<eTriggerType> aTriggers;  // of each data-file module; only a segmented one has breaks
};

// Reads the production as `inspect` does and refuses, in one line that names the file and the
// key, one whose sizes the send thread could not play, before anything plays or any output file
// is made. Only a segmented production has breaks to find, so only its data file is read through.
cPlayedProduction readPlayedProduction(const std::filesystem::path& dir, int32_t nPlaytimeId, eBackend eKind) {
  const cProductionFiles files = productionFiles(dir, nPlaytimeId, eKind);
  const std::string sConfigFile = files.configFile.string();
  const Streamer::cProductionConfig read = Streamer::cProductionConfig::ReadFile(sConfigFile);
  if (const std::optional<std::string> sProblem = read.PlayProblem(sConfigFile, keepsDynamicSizeAsWritten(eKind)))
    throw std::runtime_error(*sProblem);
  cPlayedProduction production;
  production.config = sizesOfFirstCue(read, eKind);
  if (const int32_t nUnit = transportUnitSize(eKind); nUnit > 0 && production.config.nStaticDataSize < nUnit)
    throw std::runtime_error("module size " + std::to_string(production.config.nStaticDataSize) + " in " + sConfigFile +
                             " holds no whole packet");
  if (production.config.bUsesSegments) {
    const cProductionInspection inspection = inspectProductionFiles(dir, nPlaytimeId, eKind);
    production.nDataBytes = inspection.nDataBytes;
    for (const cModuleInspection& module : inspection.report.aModules) production.aTriggers.push_back(module.eType);
  } else {
    production.nDataBytes = std::filesystem::file_size(files.dataFile);
  }
  return production;
}

constexpr size_t knFastReadAhead = 1 << 16;

cOutputOptions outputOptions(const cPlayOptions& options, eBackend eKind) {
  cOutputOptions output;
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

}  // namespace

int runPlay(const cPlayOptions& options) {
  // Before any thread starts, so that every thread leaves SIGINT, SIGTERM and SIGHUP to cConsoleInput.
  const cBlockedStopSignals blockedSignals;
  const std::optional<eBackend> eKind = parseBackend(options.sBackend);
  if (!eKind) throw std::runtime_error(unknownBackendMessage(options.sBackend));
  std::error_code error;
  if (!std::filesystem::is_directory(options.dir, error))
    throw std::runtime_error("directory not found: " + options.dir.string());
  if (options.headerXml && *eKind != eBackend::eMpeg)
    throw std::runtime_error("--header-xml " + options.headerXml->string() + " applies to the mpeg back end only");
  const std::shared_ptr<cMpegHeaderInfo> pHeaderInfo = options.headerXml ? readHeaderInfo(*options.headerXml) : nullptr;
  std::vector<cScheduledCommand> aSchedule;
  if (options.commandsFile) aSchedule = readCommandSchedule(*options.commandsFile);
  if (options.breakSeconds && (!std::isfinite(*options.breakSeconds) || *options.breakSeconds < 0 ||
                               *options.breakSeconds > 86400.0 * 365))
    throw std::runtime_error("--breaks " + std::to_string(*options.breakSeconds) + " is not a break length in seconds");

  // The streamer's threads call these; the streamer is destroyed first (see below).
  cStderrWriter console;
  // Every line of the play leaves through the log's queue, in one order, and the queue writes
  // them all before the play returns. A render waits for its log rather than drop a line.
  cLogQueue logQueue({std::make_shared<cStderrWriterSink>(console)}, cStderrLogger::lineText,
                     {.bWaitWhenFull = options.bFast});
  struct cQueueSetWhileInScope {
    cStderrWriter& console;
    ~cQueueSetWhileInScope() { console.set_Queue(nullptr); }
  } const queueSet{console};
  console.set_Queue(&logQueue);
  std::shared_ptr<cClock> pClock;
  std::shared_ptr<cFastClock> pFastClock;
  if (options.bFast) {
    pFastClock = std::make_shared<cFastClock>(std::chrono::time_point_cast<tUtcTicks>(std::chrono::system_clock::now()));
    pClock = pFastClock;
  } else {
    pClock = std::make_shared<cSystemClock>();
  }
  auto pLogger = std::make_shared<cStderrLogger>(console, options.nLogLevel, [pClock = pClock.get()] { return pClock->Now(); });

  std::unique_ptr<cStreamer> pStreamer = makeStreamer(*eKind);
  struct cStreamerGoesFirst {
    std::unique_ptr<cStreamer>& pStreamer;
    ~cStreamerGoesFirst() { pStreamer.reset(); }
  };
  pStreamer->set_Logger(pLogger);
  pStreamer->set_Clock(pClock);
  try {
    pStreamer->SetContentDirectory(options.nPlaytimeId, options.dir.string());
    pStreamer->CueContent(options.nPlaytimeId);
  } catch (const std::exception& cueError) {
    throw std::runtime_error(libraryErrorText(cueError));
  }
  cPlayedProduction production = readPlayedProduction(options.dir, options.nPlaytimeId, *eKind);
  std::optional<std::chrono::milliseconds> breakLength;
  if (options.breakSeconds || options.bFast)
    breakLength = std::chrono::milliseconds(std::llround(options.breakSeconds.value_or(0.0) * 1000.0));

  const cOutputOptions outputSettings = outputOptions(options, *eKind);
  cOutputStage output(outputSettings, *eKind, describeTransport(*eKind, production.config.nStaticDataSize,
                                        productionFiles(options.dir, options.nPlaytimeId, *eKind).dataFile, pHeaderInfo), pClock,
                      [&console](const std::string& sLine) { console.WriteLine(sLine); });
  pStreamer->set_Clock(output.get_SenderClock());
  if (pHeaderInfo) static_cast<cStreamerMpeg&>(*pStreamer).set_MpegHeaderInfo(pHeaderInfo);
  if (options.sPlatform) pStreamer->set_Platform(options.sPlatform);
  pStreamer->set_DeleteExpiredProdFlag(options.bDeleteExpired);
  // An offline render reads its data file in large blocks: a read per module was most of its time.
  if (options.bFast) pStreamer->set_DataReadAhead(knFastReadAhead);

  cPlaySetup setup;
  setup.pStreamer = pStreamer.get();
  setup.nPlaytimeId = options.nPlaytimeId;
  setup.sTransportSuffix = std::string(transportSuffix(*eKind));
  setup.pClock = pClock;
  setup.pFastClock = pFastClock.get();
  setup.aTriggers = std::move(production.aTriggers);
  setup.breakLength = breakLength;
  setup.bUsesSegments = production.config.bUsesSegments;
  setup.aSchedule = std::move(aSchedule);
  setup.bStartPaused = options.bStartPaused;
  setup.nMaxModules = options.nMaxModules;
  setup.nDataBytes = production.nDataBytes;
  setup.nModuleSize = production.config.nStaticDataSize;
  setup.pConsole = &console;
  setup.outputStatus = [&output] { return output.StatusText(); };
  cPlayController controller(std::move(setup));
  pStreamer->set_Observer(controller.get_Observer());
  // On the thread that sends: straight into the output stage, counted without a lock.
  pStreamer->m_delegateSendPacketToOutput = [&controller, &output](std::span<const uint8_t> aPacket) {
    try {
      output.Packet(aPacket);
    } catch (const std::exception& writeError) {
      controller.OnSinkFailure(writeError.what());
    }
    controller.OnPacket();
  };
  cConsoleInput input({[&controller](std::string sLine) { controller.OnInputLine(std::move(sLine)); },
                       [&controller] { controller.OnInputClosed(); }, [&controller] { controller.OnStopSignal(); }},
                      &console);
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
