// bench_serve_scale: one `streamer serve` process with N MPEG-2 channels on the system clock,
// each sending to its own UDP port on loopback, where this program receives and counts every
// packet, beside N bare threads on the same cadence in the same run. Prints per N: module and
// burst lateness p99 of the service (from the packets' arrival times) and of the bare threads,
// the service's CPU and resident memory, the p99 response time of GET /api/channels/NAME with
// no channel playing and while all play, and whether every packet arrived once.
//
//   bench_serve_scale [--quick] [--n 1,100,1000] [--modules M] [--no-psi] [--streamer PATH]
//
// Lateness of a packet is its arrival against its due instant on its channel's schedule (module
// m at base + m x 2000 ms, burst k 100 ms later), the arrival being the kernel's receive time.
// The schedule's base is where the channel's least late packet puts it, so constant delays on
// the way do not count. Each bare thread sends a packet named like a channel's at every wake-up
// to a port of the same receiver, so the reference takes the same way (the send, the loopback,
// the receive time stamp) and is measured by the same code; their wake-up lateness alone is shown
// beside it. The channels use the service's default of 7 packets per datagram.

#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/cBenchDir.h"
#include "bench/latencyStats.h"
#include "bench/loopback.h"
#include "bench/serveScale/cBareCadence.h"
#include "bench/serveScale/cChildProcess.h"
#include "bench/serveScale/cUdpCapture.h"

namespace Brenlow::Streamer::Bench {

namespace {

// The default module of `streamer make` for MPEG-2 is 4 packets of 188 bytes; the back end sends
// it in bursts of (100 x 4) / 2000 + 1 = 1 packet, 100 ms apart.
constexpr int32_t knPacketsPerModule = 4;
constexpr int32_t knPacketsPerBurst = 1;
constexpr int64_t knBurstsPerModule = knPacketsPerModule / knPacketsPerBurst;
const std::string kToken = "bench-token";
// Status calls at the pace of a dashboard that polls hard, the same with and without plays.
constexpr int64_t knCallPaceNs = 10'000'000;

struct tOptions {
  std::vector<size_t> anCounts{1, 100, 1000};
  int64_t nWindowModules = 15;  // the measured stretch, in modules of 2000 ms
  // At least this many bursts per N (--quick: none), so that a p99 is not one sample: a single
  // channel is measured over 60 modules.
  int64_t nMinBursts = 240;
  size_t nIdleCalls = 500;
  std::string sStreamer = STREAMER_PROGRAM;
  bool bPsi = true;  // the service's default; --no-psi shows what the tables cost
};

struct tResult {
  size_t n = 0;
  // The bare threads through the same receiver (the reference of the ratios), and at their wake-up.
  tSummary serveModule, serveBurst, bareModule, bareBurst, bareWakeModule, bareWakeBurst, bareExactBurst;
  double dServeCpu = 0;  // of one core, over the window
  uint64_t nResident = 0, nPeakResident = 0;
  tSummary apiIdle, apiLoaded;
  uint64_t nPacketsReceived = 0, nPacketsLost = 0, nPacketsTwice = 0, nMalformed = 0;
  uint64_t nWholeModules = 0, nAsRunRows = 0;
  size_t nRecordMismatches = 0;
  size_t nCutInPace = 0;  // channels whose last module left whole while the stop cut its pace
  double dStopSeconds = 0;
  int nExit = 0;
  bool bOk = true;
  std::string sProblem;
};

std::string channelName(size_t i) {
  const std::string sNumber = std::to_string(i);
  return "ch-" + std::string(sNumber.size() < 4 ? 4 - sNumber.size() : 0, '0') + sNumber;
}

uint16_t freeTcpPort() {
  const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const uint16_t nPort = bindToFreeLoopbackPort(nSocket);
  ::close(nSocket);
  return nPort;
}

void makeProductions(const tOptions& options, const std::filesystem::path& content, size_t n, int64_t nModules,
                     const std::filesystem::path& log) {
  // Several at once: a thousand runs of `make` one after the other take seconds.
  constexpr size_t knAtOnce = 8;
  std::vector<std::unique_ptr<cChildProcess>> running;
  for (size_t i = 0; i < n; ++i) {
    running.push_back(std::make_unique<cChildProcess>(
        std::vector<std::string>{options.sStreamer, "make", "--backend", "mpeg", "--dir", (content / channelName(i)).string(),
                                 "--playtime", "1", "--segments", "0", "--modules-per-segment", std::to_string(nModules)},
        log));
    if (running.size() == knAtOnce || i + 1 == n) {
      for (auto& pChild : running)
        if (pChild->Wait() != 0) throw std::runtime_error("streamer make failed; see " + log.string());
      running.clear();
    }
  }
}

void writeConfig(const std::filesystem::path& dir, uint16_t nPort, const cUdpCapture& capture, size_t n, bool bPsi) {
  std::ofstream(dir / "token") << kToken << "\n";
  std::ofstream config(dir / "serve.toml");
  config << "[service]\nlisten = \"127.0.0.1:" << nPort << "\"\ntoken_file = \"token\"\n"
         << "database = \"asrun.db\"\ncontent_root = \"content\"\n";
  for (size_t i = 0; i < n; ++i) {
    const std::string sName = channelName(i);
    config << "\n[[channel]]\nname = \"" << sName << "\"\nbackend = \"mpeg\"\n"
           << "output = \"udp://127.0.0.1:" << capture.Port(i) << "\"\n"
           << "header_xml = \"content/" << sName << "/1.header.xml\"\n"
           << "psi = " << (bPsi ? "true" : "false") << "\n";
  }
}

// Times n calls of GET path, one after the other on one connection, paced when nPaceNs > 0.
std::vector<int64_t> timeStatusCalls(uint16_t nPort, const std::string& sPath, size_t nCalls, int64_t nPaceNs,
                                     const std::atomic<bool>* pStop, size_t& nFailures) {
  httplib::Client client("127.0.0.1", nPort);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  std::vector<int64_t> anNs;
  const int64_t nStart = monotonicNs();
  for (size_t i = 0; i < nCalls && !(pStop && pStop->load()); ++i) {
    if (nPaceNs > 0) {
      const int64_t nDue = nStart + static_cast<int64_t>(i) * nPaceNs;
      const int64_t nWait = nDue - monotonicNs();
      if (nWait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(nWait));
    }
    const int64_t nBefore = monotonicNs();
    const httplib::Result result = client.Get(sPath);
    const int64_t nAfter = monotonicNs();
    if (!result || result->status != 200) {
      ++nFailures;
      continue;
    }
    anNs.push_back(nAfter - nBefore);
  }
  return anNs;
}

void waitHealthy(cChildProcess& serve, uint16_t nPort, const std::filesystem::path& log) {
  httplib::Client client("127.0.0.1", nPort);
  client.set_connection_timeout(1, 0);
  const int64_t nGiveUp = monotonicNs() + 120'000'000'000;
  while (monotonicNs() < nGiveUp) {
    if (!serve.Running()) throw std::runtime_error("serve exited before it was up; see " + log.string());
    if (const auto result = client.Get("/healthz"); result && result->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("serve did not answer /healthz within 120 s");
}

// Whole DATA modules on record per channel.
std::map<std::string, uint64_t> asRunRows(const std::filesystem::path& database) {
  std::map<std::string, uint64_t> rows;
  sqlite3* pDb = nullptr;
  if (sqlite3_open_v2(database.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(pDb);
    return rows;
  }
  sqlite3_stmt* pStatement = nullptr;
  if (sqlite3_prepare_v2(pDb, "SELECT channel, count(*) FROM asrun WHERE kind = 'DATA' GROUP BY channel", -1,
                         &pStatement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(pStatement) == SQLITE_ROW)
      rows[reinterpret_cast<const char*>(sqlite3_column_text(pStatement, 0))] =
          static_cast<uint64_t>(sqlite3_column_int64(pStatement, 1));
  }
  sqlite3_finalize(pStatement);
  sqlite3_close(pDb);
  return rows;
}

// Walks a channel's packets in arrival order against modules 0, 1, 2 ... of packets 0..3 each.
struct tSequence {
  uint64_t nLost = 0, nTwice = 0, nWholeModules = 0;
};
tSequence checkSequence(const std::vector<tArrival>& aArrivals) {
  tSequence sequence;
  int64_t nExpected = 0;  // the index of the next packet, module x 4 + packet
  for (const tArrival& arrival : aArrivals) {
    const int64_t nIndex = int64_t{arrival.nModule} * knPacketsPerModule + arrival.nPacket;
    if (nIndex < nExpected) {
      ++sequence.nTwice;
      continue;
    }
    sequence.nLost += static_cast<uint64_t>(nIndex - nExpected);
    nExpected = nIndex + 1;
  }
  sequence.nWholeModules = static_cast<uint64_t>(nExpected / knPacketsPerModule);
  return sequence;
}

// Lateness against the channel's own schedule, based on its least late packet, over modules
// nFirst to nFirst + nCount - 1: the window the bare threads cover. Module 0 of a play leaves at
// once, without a sleep, so a base taken from it would count every later wake-up's whole delay.
void addLateness(const std::vector<tArrival>& aArrivals, int64_t nFirst, int64_t nCount, std::vector<int64_t>& anModule,
                 std::vector<int64_t>& anBurst) {
  std::vector<tArrival> aWindow;
  for (const tArrival& a : aArrivals)
    if (a.nModule >= nFirst && a.nModule < nFirst + nCount) aWindow.push_back(a);
  if (aWindow.empty()) return;
  const auto offset = [](const tArrival& a) { return burstDueNs(0, a.nModule, a.nPacket / knPacketsPerBurst); };
  int64_t nBase = aWindow.front().nNs - offset(aWindow.front());
  for (const tArrival& a : aWindow) nBase = std::min(nBase, a.nNs - offset(a));
  for (const tArrival& a : aWindow) {
    if (a.nPacket % knPacketsPerBurst != 0) continue;
    const int64_t nLate = a.nNs - offset(a) - nBase;
    anBurst.push_back(nLate);
    if (a.nPacket == 0) anModule.push_back(nLate);
  }
}

tResult runOnce(const tOptions& optionsGiven, size_t n) {
  tOptions options = optionsGiven;
  const auto nChannelBursts = static_cast<int64_t>(n) * knBurstsPerModule;
  options.nWindowModules = std::max(options.nWindowModules, (options.nMinBursts + nChannelBursts - 1) / nChannelBursts);
  tResult result;
  result.n = n;
  cBenchDir dir;
  const std::filesystem::path log = dir.Path() / "serve.log";
  // Room for the plays to start one after the other, then the window, then a margin.
  const int64_t nModules = options.nWindowModules + 30 + static_cast<int64_t>(n / 100);
  makeProductions(options, dir.Path() / "content", n, nModules, dir.Path() / "make.log");

  // Ports 0 to n - 1 for the channels, n to 2n - 1 for the bare threads.
  cUdpCapture capture(2 * n);
  const uint16_t nPort = freeTcpPort();
  writeConfig(dir.Path(), nPort, capture, n, options.bPsi);
  // Each channel holds a socket and, while it plays, its data file; a site raises the limit so.
  cChildProcess serve({options.sStreamer, "serve", "--config", (dir.Path() / "serve.toml").string()}, log, 65536);
  waitHealthy(serve, nPort, log);
  const std::string sProbe = "/api/channels/" + channelName(n / 2);
  size_t nApiFailures = 0;
  std::vector<int64_t> anIdle =
      timeStatusCalls(nPort, sProbe, options.nIdleCalls, knCallPaceNs, nullptr, nApiFailures);
  result.apiIdle = summarize(anIdle);

  capture.Start();
  httplib::Client client("127.0.0.1", nPort);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + kToken}};
  std::vector<int64_t> anPlayedNs(n);
  for (size_t i = 0; i < n; ++i) {
    const nlohmann::json body{{"dir", (dir.Path() / "content" / channelName(i)).string()}, {"playtime", 1}};
    const auto answer = client.Post("/api/channels/" + channelName(i) + "/play", headers, body.dump(), "application/json");
    if (!answer || answer->status != 200)
      throw std::runtime_error("play of " + channelName(i) + " refused: " + (answer ? answer->body : "no answer"));
    anPlayedNs[i] = monotonicNs();
  }

  // Each bare thread on its channel's phase, from the next module slot on.
  const int64_t nFrom = monotonicNs() + 200'000'000;
  std::vector<int64_t> anBaseNs(n);
  std::vector<int64_t> anFirstModule(n);
  for (size_t i = 0; i < n; ++i) {
    anFirstModule[i] = (nFrom - anPlayedNs[i] + 1'999'999'999) / 2'000'000'000;
    anBaseNs[i] = anPlayedNs[i] + anFirstModule[i] * 2'000'000'000;
  }
  const int64_t nWindowStart = monotonicNs();
  const int64_t nCpuStart = serve.CpuNs();
  std::atomic<bool> bStopCalls{false};
  std::vector<int64_t> anLoaded;
  std::thread calls([&] {
    anLoaded = timeStatusCalls(nPort, sProbe, 1'000'000, knCallPaceNs, &bStopCalls, nApiFailures);
  });
  {
    std::vector<uint16_t> anBarePorts;
    for (size_t i = 0; i < n; ++i) anBarePorts.push_back(capture.Port(n + i));
    cBareCadence bare(anBaseNs, options.nWindowModules, knBurstsPerModule, anBarePorts);
    bare.Join();
    std::vector<int64_t> anWakeModule = bare.RelativeLatenessNs(true);
    std::vector<int64_t> anWakeBurst = bare.RelativeLatenessNs(false);
    std::vector<int64_t> anExact = bare.LatenessNs(false);
    result.bareWakeModule = summarize(anWakeModule);
    result.bareWakeBurst = summarize(anWakeBurst);
    result.bareExactBurst = summarize(anExact);
  }
  const int64_t nWindowNs = monotonicNs() - nWindowStart;
  result.dServeCpu = static_cast<double>(serve.CpuNs() - nCpuStart) / static_cast<double>(nWindowNs);
  result.nResident = serve.ResidentBytes();
  result.nPeakResident = serve.PeakResidentBytes();
  bStopCalls = true;
  calls.join();
  result.apiLoaded = summarize(anLoaded);

  const int64_t nStopAt = monotonicNs();
  const int nStatus = serve.Stop(SIGTERM, std::chrono::seconds(60));
  result.dStopSeconds = static_cast<double>(monotonicNs() - nStopAt) / 1e9;
  result.nExit = nStatus < 0 ? -1 : WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  capture.Stop();

  const std::map<std::string, uint64_t> rows = asRunRows(dir.Path() / "asrun.db");
  std::vector<int64_t> anModule;
  std::vector<int64_t> anBurst;
  for (size_t i = 0; i < n; ++i) {
    const cUdpCapture::tChannel& channel = capture.Channel(i);
    const tSequence sequence = checkSequence(channel.aArrivals);
    result.nPacketsReceived += channel.aArrivals.size();
    result.nPacketsLost += sequence.nLost;
    result.nPacketsTwice += sequence.nTwice;
    result.nMalformed += channel.nMalformed;
    result.nWholeModules += sequence.nWholeModules;
    const auto row = rows.find(channelName(i));
    const uint64_t nRows = row == rows.end() ? 0 : row->second;
    result.nAsRunRows += nRows;
    // The stop ends the back end's pause after a module's last burst: that module left whole but
    // counts as not sent, so it has no row.
    if (nRows + 1 == sequence.nWholeModules)
      ++result.nCutInPace;
    else if (nRows != sequence.nWholeModules)
      ++result.nRecordMismatches;
    addLateness(channel.aArrivals, anFirstModule[i], options.nWindowModules, anModule, anBurst);
  }
  result.serveModule = summarize(anModule);
  result.serveBurst = summarize(anBurst);
  std::vector<int64_t> anBareModule;
  std::vector<int64_t> anBareBurst;
  for (size_t i = 0; i < n; ++i)
    addLateness(capture.Channel(n + i).aArrivals, 0, options.nWindowModules, anBareModule, anBareBurst);
  result.bareModule = summarize(anBareModule);
  result.bareBurst = summarize(anBareBurst);

  const auto fail = [&](const std::string& sWhat) {
    result.bOk = false;
    result.sProblem += (result.sProblem.empty() ? "" : "; ") + sWhat;
  };
  if (result.nExit != 0) fail("serve exited with " + std::to_string(result.nExit) + " on SIGTERM");
  if (result.nPacketsLost > 0 || result.nPacketsTwice > 0 || result.nMalformed > 0) fail("packets lost, twice or malformed");
  if (nApiFailures > 0) fail(std::to_string(nApiFailures) + " status calls failed");
  // A library that sends no playout events leaves the record empty; the fault tests judge that.
  if (result.nAsRunRows > 0 && result.nRecordMismatches > 0)
    fail(std::to_string(result.nRecordMismatches) + " channels whose as-run rows are not their whole modules");
  if (!result.bOk) {
    // The last lines of the service's log, before its folder goes.
    std::ifstream serveLog(log);
    std::string sLine;
    std::vector<std::string> asTail;
    while (std::getline(serveLog, sLine)) {
      asTail.push_back(sLine);
      if (asTail.size() > 10) asTail.erase(asTail.begin());
    }
    for (const std::string& s : asTail) std::fprintf(stderr, "  serve: %s\n", s.c_str());
  }
  return result;
}

bool hasServe(const std::string& sStreamer) {
  cBenchDir dir;
  const std::filesystem::path help = dir.Path() / "help.txt";
  if (runToEnd({sStreamer, "serve", "--help"}, help) != 0) return false;
  std::ifstream text(help);
  const std::string sText((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  return sText.find("--config") != std::string::npos;
}

double ratio(const tSummary& a, const tSummary& b) {
  return b.nP99 > 0 ? static_cast<double>(a.nP99) / static_cast<double>(b.nP99) : 0.0;
}

void printResult(const tResult& r) {
  std::printf("N = %zu channels\n", r.n);
  std::printf("  lateness p99 (ms): module serve %s / bare %s (x%.2f), burst serve %s / bare %s (x%.2f); "
              "bare at its wake-up: module %s, burst %s, burst against exact due %s\n",
              msText(r.serveModule.nP99).c_str(), msText(r.bareModule.nP99).c_str(), ratio(r.serveModule, r.bareModule),
              msText(r.serveBurst.nP99).c_str(), msText(r.bareBurst.nP99).c_str(), ratio(r.serveBurst, r.bareBurst),
              msText(r.bareWakeModule.nP99).c_str(), msText(r.bareWakeBurst.nP99).c_str(),
              msText(r.bareExactBurst.nP99).c_str());
  std::printf("  lateness p50 (ms): module serve %s / bare %s, burst serve %s / bare %s\n",
              msText(r.serveModule.nP50).c_str(), msText(r.bareModule.nP50).c_str(), msText(r.serveBurst.nP50).c_str(),
              msText(r.bareBurst.nP50).c_str());
  std::printf("  lateness max (ms): module serve %s / bare %s, burst serve %s / bare %s\n",
              msText(r.serveModule.nMax).c_str(), msText(r.bareModule.nMax).c_str(), msText(r.serveBurst.nMax).c_str(),
              msText(r.bareBurst.nMax).c_str());
  std::printf("  serve cpu %.1f%% of one core, resident %.1f MiB (peak %.1f MiB, %.1f KiB per channel)\n",
              r.dServeCpu * 100.0, static_cast<double>(r.nResident) / 1048576.0,
              static_cast<double>(r.nPeakResident) / 1048576.0,
              static_cast<double>(r.nPeakResident) / 1024.0 / static_cast<double>(r.n));
  std::printf("  GET /api/channels/NAME p99: %s ms with no channel playing, %s ms while all play (%zu / %zu calls)\n",
              msText(r.apiIdle.nP99).c_str(), msText(r.apiLoaded.nP99).c_str(), r.apiIdle.nCount, r.apiLoaded.nCount);
  std::printf("  packets: %llu received, %llu lost, %llu twice, %llu malformed; %llu whole modules, %llu as-run rows "
              "(%zu channels stopped in a module's last pause); stop on SIGTERM %.2f s, exit %d\n",
              static_cast<unsigned long long>(r.nPacketsReceived), static_cast<unsigned long long>(r.nPacketsLost),
              static_cast<unsigned long long>(r.nPacketsTwice), static_cast<unsigned long long>(r.nMalformed),
              static_cast<unsigned long long>(r.nWholeModules), static_cast<unsigned long long>(r.nAsRunRows),
              r.nCutInPace, r.dStopSeconds, r.nExit);
  if (r.nAsRunRows == 0) std::printf("  note: the as-run record is empty: this build sends no module events\n");
  if (!r.bOk) std::printf("  FAILED: %s\n", r.sProblem.c_str());
  std::fflush(stdout);
}

void printTable(const std::vector<tResult>& aResults) {
  std::printf("\n| N | module p99 serve / bare (ms) | burst p99 serve / bare (ms) | serve CPU (one core) "
              "| resident (MiB, per channel) | status call p99 idle / loaded (ms) | every packet once | as-run = modules |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const tResult& r : aResults) {
    const bool bOnce = r.nPacketsLost == 0 && r.nPacketsTwice == 0 && r.nMalformed == 0;
    std::printf("| %zu | %s / %s (x%.2f) | %s / %s (x%.2f) | %.1f%% | %.1f (%.0f KiB) | %s / %s | %s | %s |\n", r.n,
                msText(r.serveModule.nP99).c_str(), msText(r.bareModule.nP99).c_str(), ratio(r.serveModule, r.bareModule),
                msText(r.serveBurst.nP99).c_str(), msText(r.bareBurst.nP99).c_str(), ratio(r.serveBurst, r.bareBurst),
                r.dServeCpu * 100.0, static_cast<double>(r.nPeakResident) / 1048576.0,
                static_cast<double>(r.nPeakResident) / 1024.0 / static_cast<double>(r.n), msText(r.apiIdle.nP99).c_str(),
                msText(r.apiLoaded.nP99).c_str(), bOnce ? "yes" : "NO",
                r.nAsRunRows == 0 ? "no rows" : r.nRecordMismatches == 0 ? "yes" : "NO");
  }
  std::fflush(stdout);
}

std::vector<size_t> parseList(const std::string& sText) {
  std::vector<size_t> anValues;
  size_t nAt = 0;
  while (nAt < sText.size()) {
    const size_t nComma = sText.find(',', nAt);
    anValues.push_back(std::stoul(sText.substr(nAt, nComma - nAt)));
    if (nComma == std::string::npos) break;
    nAt = nComma + 1;
  }
  return anValues;
}

}  // namespace

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) {
  using namespace Brenlow::Streamer::Bench;
  tOptions options;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string sArg = argv[i];
      if (sArg == "--quick") {
        options.anCounts = {1, 20};
        options.nWindowModules = 2;
        options.nMinBursts = 0;
        options.nIdleCalls = 100;
      } else if (sArg == "--n" && i + 1 < argc) {
        options.anCounts = parseList(argv[++i]);
      } else if (sArg == "--modules" && i + 1 < argc) {
        options.nWindowModules = std::max(1L, std::stol(argv[++i]));
        options.nMinBursts = 0;
      } else if (sArg == "--no-psi") {
        options.bPsi = false;
      } else if (sArg == "--streamer" && i + 1 < argc) {
        options.sStreamer = argv[++i];
      } else {
        std::fprintf(stderr, "usage: bench_serve_scale [--quick] [--n 1,100,1000] [--modules M] [--no-psi] [--streamer PATH]\n");
        return 2;
      }
    }
    // A benchmark run against a build without the service says so and passes.
    if (!hasServe(options.sStreamer)) {
      std::printf("bench_serve_scale: %s has no serve subcommand; nothing to measure\n", options.sStreamer.c_str());
      return 0;
    }
    std::printf("machine: %u cores; %lld modules of 2000 ms measured per N (at least %lld bursts); PSI %s\n",
                std::thread::hardware_concurrency(), static_cast<long long>(options.nWindowModules),
                static_cast<long long>(options.nMinBursts), options.bPsi ? "on" : "off (--no-psi)");
    std::vector<tResult> aResults;
    bool bOk = true;
    for (size_t n : options.anCounts) {
      if (n == 0) continue;
      aResults.push_back(runOnce(options, n));
      printResult(aResults.back());
      bOk = bOk && aResults.back().bOk;
    }
    printTable(aResults);
    return bOk ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_serve_scale: %s\n", error.what());
    return 1;
  }
}
