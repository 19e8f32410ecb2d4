/*
 * Declares the tool's command line and turns one parse into one subcommand run. Each add function
 * registers a subcommand, binds its options to an object on the heap and returns a closure that
 * runs it with them. The parse fills those objects, so a closure may be called only afterwards;
 * runCommandLine keeps that order and calls the one whose subcommand was given. Usage errors found
 * by the parser or thrown by a run as cUsageError end in exit code 2, while other exceptions of a
 * run pass to the caller.
 */
#include "tools/streamer/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <functional>
#include <iostream>
#include <memory>

#include "tools/streamer/common/backendKind.h"
#include "tools/streamer/common/buildInfo.h"
#include "tools/streamer/common/cUsageError.h"
#include "tools/streamer/inspect/inspectCommand.h"
#include "tools/streamer/make/makeCommand.h"
#include "tools/streamer/output/outputWriters.h"
#include "tools/streamer/play/playCommand.h"
#include "tools/streamer/schedule/scheduleImport.h"
#include "tools/streamer/serve/serveCommand.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Serves make alone: inspect and play describe a default taken from the data file in the
// directory, so they carry texts of their own.
constexpr const char* kBackendHelp = "Back end: mpeg, opentv or vbi (default mpeg)";

// A subcommand's options, filled by the parse, and what runs it: one function per subcommand.
using tRun = std::function<int()>;

// CLI11 keeps references to the bound fields and writes them during the parse, after this function
// has returned. The shared pointer captured by the returned closure keeps them alive, so the
// closure has to exist until the parse is over. The other add functions rely on the same
// arrangement.
tRun addMake(CLI::App& app) {
  auto pMake = std::make_shared<cMakeOptions>();
  CLI::App* pCommand = app.add_subcommand("make", "Write a ready-to-play production; prints its directory last");
  pCommand->add_option("--backend", pMake->sBackend, kBackendHelp);
  pCommand->add_option("--dir", pMake->dir, "Directory to write into (default: a fresh temporary directory)");
  pCommand->add_option("--playtime", pMake->nPlaytimeId, "Playtime ID (default 1)");
  pCommand->add_option("--segments", pMake->nSegments, "Segments; 0 makes modules without segments (default 3)")
      ->check(CLI::NonNegativeNumber);
  pCommand->add_option("--modules-per-segment", pMake->nModulesPerSegment,
                       "Modules per segment (default 4, segments of 8 s: the library warns about segments under 10 s)")
      ->check(CLI::PositiveNumber);
  // The sizes in the help are computed from the back-end tables, so the text follows them when
  // they change. The check asks only for a positive number: whether the size is a multiple of the
  // unit depends on --backend and is not tested during the parse.
  pCommand
      ->add_option("--module-size", pMake->nModuleSize,
                   fmt::format("Bytes per module (default: mpeg {}, opentv {}, vbi {}); mpeg: multiple of {}, vbi: of {}",
                               defaultModuleSize(eBackend::eMpeg), defaultModuleSize(eBackend::eOpenTv),
                               defaultModuleSize(eBackend::eVbi), transportUnitSize(eBackend::eMpeg),
                               transportUnitSize(eBackend::eVbi)))
      ->check(CLI::PositiveNumber);
  pCommand->add_option("--uid", pMake->nUid, "Production UID carried by every trigger (default 1)");
  return [pMake] { return runMake(*pMake); };
}

tRun addInspect(CLI::App& app) {
  struct cOptions {
    std::filesystem::path dir;
    int32_t nPlaytime = 0;
    std::optional<std::string> sBackend;  // none: the back end of the data file present
    bool bJson = false;
  };
  auto pOptions = std::make_shared<cOptions>();
  CLI::App* pCommand = app.add_subcommand("inspect", "Report the modules, triggers and problems of a production");
  pCommand->add_option("--dir", pOptions->dir, "Directory of the production")->required();
  pCommand->add_option("--playtime", pOptions->nPlaytime, "Playtime ID")->required();
  // Bound to an optional, so that leaving the option out stays distinct from naming a back end.
  pCommand->add_option("--backend", pOptions->sBackend,
                       "Back end: mpeg, opentv or vbi (default: the one whose data file the directory holds)");
  pCommand->add_flag("--json", pOptions->bJson, "Print one JSON document");
  return [pOptions] { return runInspect(pOptions->dir, pOptions->nPlaytime, pOptions->sBackend, pOptions->bJson); };
}

tRun addPlay(CLI::App& app) {
  auto pPlay = std::make_shared<cPlayOptions>();
  // Shorthand for the bindings below; the object belongs to pPlay, which the closure at the end
  // holds.
  cPlayOptions& play = *pPlay;
  CLI::App* pCommand = app.add_subcommand(
      "play", "Play one playtime; operator commands on standard input (type help); ends at the end of the data or on stop");
  pCommand->add_option("--dir", play.dir, "Directory of the production")->required();
  pCommand->add_option("--playtime", play.nPlaytimeId, "Playtime ID")->required();
  pCommand->add_option("--backend", play.sBackend,
                       "Back end: mpeg, opentv or vbi (default: the one whose data file the directory holds, else mpeg)");
  CLI::Option* pOut = pCommand->add_option(
      "--out", play.asOut,
      "Write the packets to FILE (default <playtime>.ts or .out), or send them to udp://HOST:PORT or rtp://HOST:PORT, "
      "with options ?ttl=N&iface=NAME&localaddr=ADDR&tos=N&pkts=N (packets per datagram, default 7); to "
      "srt://HOST:PORT?mode=caller|listener|rendezvous&latency=MS&passphrase_file=PATH&pbkeylen=16|24|32&streamid=ID&pkts=N, "
      "or rist://HOST:PORT?profile=simple|main&buffer=MS. Given twice, two rtp:// URLs: the same RTP stream on two paths");
  // An option bound to a vector would otherwise take several values in a row. With this each --out
  // takes one, so two paths are written as --out A --out B, and a stray word after the first is
  // not mistaken for a second path.
  pOut->allow_extra_args(false);
  CLI::Option* pStdout = pCommand->add_flag("--stdout", play.bStdout, "Write the packets to standard output");
  CLI::Option* pUdp = pCommand->add_option("--udp", play.sUdpTarget,
                                           "Send the packets as UDP datagrams to HOST:PORT (HOST defaults to loopback)");
  // excludes returns the option it was called on, so both calls in this chain apply to --out. The
  // next line adds the remaining pair, and giving two of the three destinations together is then a
  // parse error.
  pOut->excludes(pStdout)->excludes(pUdp);
  pStdout->excludes(pUdp);
  pCommand->add_flag("--psi", play.bPsi, "MPEG-2: send a PAT and a PMT every 100 ms (the default)");
  // Clears the same field that --psi sets. The callback captures the shared pointer itself, so it
  // holds its own share of the options.
  pCommand->add_flag_callback("--no-psi", [pPlay] { pPlay->bPsi = false; }, "MPEG-2: send the data packets alone");
  pCommand->add_option("--muxrate", play.nMuxRate, "MPEG-2: constant bit rate in bit/s, free packet slots filled with null packets")
      ->check(CLI::PositiveNumber);
  // The program number is a 16-bit field, and 0 in a PAT points to the network information table
  // instead of a program.
  pCommand->add_option("--program", play.nProgram, "MPEG-2: program number in the PAT and PMT (default 1)")
      ->check(CLI::Range(1, 65535));
  // PIDs have 13 bits. The lowest 16 are kept for tables and reserved use, with the PAT at 0, and
  // 8191 marks null packets, so both ends are cut off.
  pCommand->add_option("--pmt-pid", play.nPmtPid, "MPEG-2: PID of the PMT (default 256, i.e. 0x100)")->check(CLI::Range(16, 8190));
  pCommand->add_option("--platform", play.sPlatform, "Platform of live data: motorola or sa (any case)");
  pCommand->add_option("--header-xml", play.headerXml, "MPEG-2 header description (XML) that rewrites packet headers");
  pCommand->add_flag("--delete-expired", play.bDeleteExpired, "Delete the production's directory when the play stops");
  pCommand->add_flag("--start-paused", play.bStartPaused, "Start paused; resume to begin");
  pCommand->add_flag("--fast", play.bFast, "Render as fast as the machine can, on a clock that jumps over every sleep");
  pCommand
      ->add_option("--breaks", play.breakSeconds,
                   "Run every break as an automation would; resume after SECONDS of stream time (0: at once; --fast: 0)")
      ->check(CLI::NonNegativeNumber);
  pCommand
      ->add_option("--log-level", play.nLogLevel,
                   "Show log messages of this level and more important ones: 1 FAILURE, 2 WARNING (default), 3 INFO, "
                   "4 CONFIG, 0 DETAIL (everything)")
      ->check(CLI::Range(0, 4));
  pCommand->add_option("--commands", play.commandsFile, "File of lines \"MS COMMAND\": operator commands at stream times");
  pCommand->add_option("--max-modules", play.nMaxModules, "Stop once this many modules have left")->check(CLI::PositiveNumber);
  return [pPlay] {
    // The count is tested when the command runs, not in the parse. The exception is caught in
    // runCommandLine and gives exit code 2, like a parse error; exactly knMostPaths targets still
    // pass.
    if (pPlay->asOut.size() > knMostPaths)
      throw cUsageError("--out: given " + std::to_string(pPlay->asOut.size()) + " times; at most " +
                        std::to_string(knMostPaths) + ", the two paths of one RTP stream");
    return runPlay(*pPlay);
  };
}

tRun addServe(CLI::App& app) {
  auto pServe = std::make_shared<Serve::cServeOptions>();
  CLI::App* pCommand = app.add_subcommand("serve", "Run many channels as a service, driven over HTTP, until SIGTERM");
  pCommand->add_option("--config", pServe->configFile, "The service's configuration (TOML)")->required();
  pCommand->add_flag("--check", pServe->bCheck,
                     "Check the configuration as a start would (keys, outputs, content root, token, database, "
                     "header descriptions) without starting; prints \"ok ...\" or one line per problem");
  pCommand->add_flag("--log-json", pServe->bLogJson, "Log one JSON object per line");
  pCommand
      ->add_option("--log-level", pServe->nLogLevel,
                   "Show log messages of this level and more important ones, as play does (default 3: the "
                   "service's INFO lines and the library's warnings and failures; 4 adds the library's INFO and "
                   "CONFIG, 0 everything)")
      ->check(CLI::Range(0, 4));
  return [pServe] { return Serve::runServe(*pServe); };
}

tRun addSchedule(CLI::App& app) {
  struct cOptions {
    std::filesystem::path config;
    std::string sChannel;
    std::filesystem::path file;
  };
  auto pOptions = std::make_shared<cOptions>();
  CLI::App* pCommand = app.add_subcommand("schedule", "Work with a channel's schedule in a service's database");
  // One nested subcommand has to follow, so schedule alone fails in the parse. Import is the only
  // one registered, which is why the closure runs it without asking which was given; a second one
  // would need a choice there.
  pCommand->require_subcommand(1);
  CLI::App* pImport = pCommand->add_subcommand(
      "import", "Check a schedule (the PUT body as JSON, or CSV) as the service checks it, and keep it in its database");
  // The paths carry no existence check, so a missing file gets through the parse and is left to
  // runScheduleImport.
  pImport->add_option("--config", pOptions->config, "The service's configuration (TOML)")->required();
  pImport->add_option("--channel", pOptions->sChannel, "The channel whose schedule it is")->required();
  // A name without dashes makes this a positional argument, as in: schedule import --config c.toml
  // --channel one plan.csv.
  pImport->add_option("FILE", pOptions->file, "FILE.json or FILE.csv")->required();
  return [pOptions] {
    return Schedule::runScheduleImport(pOptions->config, pOptions->sChannel, pOptions->file, std::cout);
  };
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  CLI::App app{"streamer: makes, inspects, plays and serves productions of the Streamer library", "streamer"};
  // An empty command line is therefore a usage error.
  app.require_subcommand(1);
  app.set_version_flag(
      "--version",
      [] {
        std::string sText = versionText();
        // Removes the last character whatever it is, so versionText must return a text that is not
        // empty and ends with a newline.
        sText.pop_back();  // CLI11 ends the text with a newline of its own
        return sText;
      },
      "Print the version, the commit and the libraries' versions, and exit");
  // Gives parse errors the same single-line form as the cUsageError message printed further down.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("streamer: ") + error.what() + " (see --help)\n";
  });
  // Building this array registers the subcommands, so it has to come before the parse. The text in
  // each entry must equal the name its add function registers, because the loop below finds the
  // parsed subcommand by it.
  const std::pair<std::string_view, tRun> aCommands[] = {
      {"make", addMake(app)},   {"inspect", addInspect(app)},   {"play", addPlay(app)},
      {"serve", addServe(app)}, {"schedule", addSchedule(app)},
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 raises --help and --version as parse errors too, with code 0; exit prints their text
    // and returns the code. Its codes for real errors, such as 106 for a missing required option,
    // all become 2.
    const int nExit = app.exit(error);
    return nExit == 0 ? 0 : 2;
  }
  try {
    // The parse allows only one of these subcommands, so at most one entry matches, and what its
    // closure returns is the exit code.
    for (const auto& [sName, run] : aCommands)
      if (app.got_subcommand(std::string(sName))) return run();
  } catch (const cUsageError& error) {
    std::cerr << "streamer: " << error.what() << " (see --help)\n";
    return 2;
  }
  // Reached only if no entry matches, which the required subcommand rules out as long as aCommands
  // names every one registered.
  return 2;
}

}  // namespace Brenlow::Streamer::Tool
