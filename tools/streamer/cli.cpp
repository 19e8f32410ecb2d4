#include "tools/streamer/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <iostream>

#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/inspect/inspectCommand.h"
#include "tools/streamer/make/makeCommand.h"
#include "tools/streamer/play/playCommand.h"
#include "tools/streamer/serve/serveCommand.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr const char* kBackendHelp = "Back end: mpeg, opentv or vbi (default mpeg)";

}  // namespace

int runCommandLine(int argc, char** argv) {
  CLI::App app{"streamer: makes, inspects and plays productions of the Streamer library", "streamer"};
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("streamer: ") + error.what() + " (see --help)\n";
  });

  cMakeOptions make;
  CLI::App* pMake = app.add_subcommand("make", "Write a ready-to-play production; prints its directory last");
  pMake->add_option("--backend", make.sBackend, kBackendHelp);
  pMake->add_option("--dir", make.dir, "Directory to write into (default: a fresh temporary directory)");
  pMake->add_option("--playtime", make.nPlaytimeId, "Playtime ID (default 1)");
  pMake->add_option("--segments", make.nSegments, "Segments; 0 makes modules without segments (default 3)")
      ->check(CLI::NonNegativeNumber);
  pMake->add_option("--modules-per-segment", make.nModulesPerSegment, "Modules per segment (default 4)")
      ->check(CLI::PositiveNumber);
  pMake->add_option("--module-size", make.nModuleSize,
                    fmt::format("Bytes per module (default: mpeg {}, opentv {}, vbi {}); mpeg: multiple of {}, vbi: of {}",
                                defaultModuleSize(eBackend::eMpeg), defaultModuleSize(eBackend::eOpenTv),
                                defaultModuleSize(eBackend::eVbi), transportUnitSize(eBackend::eMpeg),
                                transportUnitSize(eBackend::eVbi)))
      ->check(CLI::PositiveNumber);
  pMake->add_option("--uid", make.nUid, "Production UID carried by every trigger (default 1)");

  std::filesystem::path inspectDir;
  int32_t nInspectPlaytime = 0;
  std::optional<std::string> sInspectBackend;  // none: the back end of the data file present
  bool bJson = false;
  CLI::App* pInspect = app.add_subcommand("inspect", "Report the modules, triggers and problems of a production");
  pInspect->add_option("--dir", inspectDir, "Directory of the production")->required();
  pInspect->add_option("--playtime", nInspectPlaytime, "Playtime ID")->required();
  pInspect->add_option("--backend", sInspectBackend,
                       "Back end: mpeg, opentv or vbi (default: the one whose data file the directory holds)");
  pInspect->add_flag("--json", bJson, "Print one JSON document");

  cPlayOptions play;
  CLI::App* pPlay = app.add_subcommand(
      "play", "Play one playtime; operator commands on standard input (type help); ends at the end of the data or on stop");
  pPlay->add_option("--dir", play.dir, "Directory of the production")->required();
  pPlay->add_option("--playtime", play.nPlaytimeId, "Playtime ID")->required();
  pPlay->add_option("--backend", play.sBackend, kBackendHelp);
  CLI::Option* pOut = pPlay->add_option(
      "--out", play.outFile,
      "Write the packets to FILE (default <playtime>.ts or .out), or send them to udp://HOST:PORT or rtp://HOST:PORT, "
      "with options ?ttl=N&iface=NAME&localaddr=ADDR&tos=N&pkts=N (packets per datagram, default 7)");
  CLI::Option* pStdout = pPlay->add_flag("--stdout", play.bStdout, "Write the packets to standard output");
  CLI::Option* pUdp = pPlay->add_option("--udp", play.sUdpTarget,
                                        "Send the packets as UDP datagrams to HOST:PORT (HOST defaults to loopback)");
  pOut->excludes(pStdout)->excludes(pUdp);
  pStdout->excludes(pUdp);
  pPlay->add_flag("--psi,!--no-psi", play.bPsi, "MPEG-2: send a PAT and a PMT every 100 ms (default); --no-psi: the data packets alone");
  pPlay->add_option("--muxrate", play.nMuxRate, "MPEG-2: constant bit rate in bit/s, free packet slots filled with null packets")
      ->check(CLI::PositiveNumber);
  pPlay->add_option("--program", play.nProgram, "MPEG-2: program number in the PAT and PMT (default 1)")->check(CLI::Range(1, 65535));
  pPlay->add_option("--pmt-pid", play.nPmtPid, "MPEG-2: PID of the PMT (default 256, i.e. 0x100)")->check(CLI::Range(16, 8190));
  pPlay->add_option("--platform", play.sPlatform, "Platform text for live data (motorola, sa, ...)");
  pPlay->add_option("--header-xml", play.headerXml, "MPEG-2 header description (XML) that rewrites packet headers");
  pPlay->add_flag("--delete-expired", play.bDeleteExpired, "Delete the production's directory when the play stops");
  pPlay->add_flag("--start-paused", play.bStartPaused, "Start paused; resume to begin");
  pPlay->add_flag("--fast", play.bFast, "Render as fast as the machine can, on a clock that jumps over every sleep");
  pPlay->add_option("--breaks", play.breakSeconds,
                    "Run every break as an automation would; resume after SECONDS of stream time (0: at once; --fast: 0)")
      ->check(CLI::NonNegativeNumber);
  pPlay->add_option("--log-level", play.nLogLevel,
                    "Show log messages of this level and more important ones: 1 FAILURE, 2 WARNING (default), 3 INFO, "
                    "4 CONFIG, 0 DETAIL (everything)")
      ->check(CLI::Range(0, 4));
  pPlay->add_option("--commands", play.commandsFile, "File of lines \"MS COMMAND\": operator commands at stream times");
  pPlay->add_option("--max-modules", play.nMaxModules, "Stop once this many modules have left")->check(CLI::PositiveNumber);

  Serve::cServeOptions serve;
  CLI::App* pServe = app.add_subcommand("serve", "Run many channels as a service, driven over HTTP, until SIGTERM");
  pServe->add_option("--config", serve.configFile, "The service's configuration (TOML)")->required();
  pServe->add_flag("--log-json", serve.bLogJson, "Log one JSON object per line");
  pServe->add_option("--log-level", serve.nLogLevel,
                     "Show log messages of this level and more important ones, as play does (default 3: the "
                     "service's INFO lines and the library's warnings and failures; 4 adds the library's INFO and "
                     "CONFIG, 0 everything)")
      ->check(CLI::Range(0, 4));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int nExit = app.exit(error);
    return nExit == 0 ? 0 : 2;
  }
  if (pMake->parsed()) return runMake(make);
  if (pInspect->parsed()) return runInspect(inspectDir, nInspectPlaytime, sInspectBackend, bJson);
  if (pServe->parsed()) return Serve::runServe(serve);
  return runPlay(play);
}

}  // namespace Brenlow::Streamer::Tool
