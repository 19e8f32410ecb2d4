// bench_log: the time a send thread spends in one log call when standard error is a pipe that
// its reader leaves unread for a while (a stalled terminal, journald, a full disk), the
// synchronous write the host program's loggers did beside the queued log of the service and
// of play, in the same run.
//
//   bench_log [--quick]
//
// Standard error is a pipe; a reader thread alternates 100 ms without reading with 100 ms of
// reading all there is. A "send thread" logs a 100-byte line every 100 us (10,000 lines a
// second, a busy service at its most detailed level) and times each call. The synchronous write
// blocks once the pipe is full until the reader comes back; the queued log drops what the
// queue cannot hold, and says how many.

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/latencyStats.h"
#include "tools/streamer/common/cLogQueue.h"
#include "tools/streamer/common/cStderrLogger.h"
#include "tools/streamer/common/cStderrWriter.h"
#include "tools/streamer/common/cStderrWriterSink.h"
#include "tools/streamer/serve/cServiceLog.h"

namespace Brenlow::Streamer::Bench {

namespace {

constexpr int64_t knCadenceNs = 100'000;
constexpr int64_t knStallNs = 100'000'000;
constexpr int64_t knReadNs = 100'000'000;

class cFd {
public:
  explicit cFd(int nFd) : m_nFd(nFd) {}
  ~cFd() {
    if (m_nFd >= 0) ::close(m_nFd);
  }
  cFd(const cFd&) = delete;
  cFd& operator=(const cFd&) = delete;
  int get() const noexcept { return m_nFd; }

private:
  int m_nFd;
};

void sleepUntil(int64_t nDeadlineNs) {
  timespec ts{};
  ts.tv_sec = nDeadlineNs / 1'000'000'000;
  ts.tv_nsec = nDeadlineNs % 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Standard error turned into a pipe for the object's life, read by a thread of its own that
// stalls and reads by turns; at the end it reads everything, so that no writer stays blocked.
class cStalledStderr {
public:
  cStalledStderr() {
    int anPipe[2];
    if (::pipe2(anPipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    m_pRead = std::make_unique<cFd>(anPipe[0]);
    const cFd write(anPipe[1]);
    std::fflush(stderr);
    ::dup2(write.get(), STDERR_FILENO);
    m_reader = std::jthread([this](std::stop_token stop) { read(stop); });
  }
  ~cStalledStderr() {
    m_reader.request_stop();
    m_reader.join();
    std::fflush(stderr);
    ::dup2(m_saved.get(), STDERR_FILENO);
  }
  cStalledStderr(const cStalledStderr&) = delete;
  cStalledStderr& operator=(const cStalledStderr&) = delete;
  // Once the writers are done: read on without stalling until the pipe stays empty.
  void Drain() { m_bDrain = true; }

private:
  void read(const std::stop_token& stop) {
    std::vector<char> aBuffer(1 << 16);
    bool bReading = false;
    int64_t nSwitchNs = monotonicNs() + knStallNs;
    while (!stop.stop_requested()) {
      const int64_t nNow = monotonicNs();
      if (!m_bDrain && nNow >= nSwitchNs) {
        bReading = !bReading;
        nSwitchNs = nNow + (bReading ? knReadNs : knStallNs);
      }
      if (!bReading && !m_bDrain) {
        sleepUntil(std::min(nSwitchNs, nNow + 5'000'000));
        continue;
      }
      pollfd poll{m_pRead->get(), POLLIN, 0};
      if (::poll(&poll, 1, 5) > 0) (void)::read(m_pRead->get(), aBuffer.data(), aBuffer.size());
    }
  }

  cFd m_saved{::dup(STDERR_FILENO)};
  std::unique_ptr<cFd> m_pRead;
  std::atomic<bool> m_bDrain{false};
  std::jthread m_reader;
};

struct cRun {
  tSummary summary;
  int64_t nTotalNs = 0;
  size_t nOverOneMs = 0;
  uint64_t nDropped = 0;
};

// Calls log() on the cadence for that long and times each call.
cRun timeCalls(int64_t nForNs, const std::function<void(const std::string&)>& log) {
  std::vector<int64_t> anCalls;
  std::string sLine(100, 'x');
  const int64_t nStart = monotonicNs();
  cRun run;
  for (int64_t n = 0;; ++n) {
    const int64_t nDue = nStart + n * knCadenceNs;
    if (nDue - nStart >= nForNs) break;
    sleepUntil(nDue);
    std::snprintf(sLine.data(), sLine.size(), "module %lld", static_cast<long long>(n));
    const int64_t nBefore = monotonicNs();
    log(sLine);
    const int64_t nTook = monotonicNs() - nBefore;
    anCalls.push_back(nTook);
    run.nTotalNs += nTook;
    if (nTook >= 1'000'000) ++run.nOverOneMs;
  }
  run.summary = summarize(anCalls);
  return run;
}

void print(const char* sName, const cRun& run) {
  std::printf("  %-40s %7zu %10s %10s %10s %10s %8zu %9llu\n", sName, run.summary.nCount, msText(run.summary.nP50).c_str(),
              msText(run.summary.nP99).c_str(), msText(run.summary.nMax).c_str(), msText(run.nTotalNs).c_str(),
              run.nOverOneMs, static_cast<unsigned long long>(run.nDropped));
}

}  // namespace

int run(int argc, char** argv) {
  const bool bQuick = argc > 1 && std::string(argv[1]) == "--quick";
  const int64_t nForNs = bQuick ? 500'000'000 : 3'000'000'000;
  cRun sync;
  cRun queued;
  cRun service;
  {
    cStalledStderr stalled;
    Tool::cStderrWriter writer;
    sync = timeCalls(nForNs, [&](const std::string& sLine) { writer.WriteLineNow(sLine); });
    {
      Tool::cLogQueue queue({std::make_shared<Tool::cStderrWriterSink>(writer)}, Tool::cStderrLogger::lineText);
      writer.set_Queue(&queue);
      queued = timeCalls(nForNs, [&](const std::string& sLine) { writer.WriteLine(sLine); });
      writer.set_Queue(nullptr);
      queued.nDropped = queue.get_DroppedLines();
      stalled.Drain();
    }
  }
  {
    cStalledStderr stalled;
    Tool::Serve::cServiceLog log(false, 3);
    service = timeCalls(nForNs, [&](const std::string& sLine) { log.Info("news", sLine); });
    service.nDropped = log.get_DroppedLines();
    stalled.Drain();
  }
  std::printf("One log call on a send thread, standard error a pipe unread 100 ms in every 200 ms, a line every 100 us:\n");
  std::printf("  %-40s %7s %10s %10s %10s %10s %8s %9s\n", "", "calls", "p50 ms", "p99 ms", "max ms", "in all ms", ">=1 ms",
              "dropped");
  print("synchronous write (the loggers before)", sync);
  print("queued, play (cStderrWriter + cLogQueue)", queued);
  print("queued, serve (cServiceLog, formatted)", service);
  const auto ratio = [](int64_t nOld, int64_t nNew) { return static_cast<double>(nOld) / static_cast<double>(std::max<int64_t>(nNew, 1)); };
  std::printf("Synchronous / queued, play and serve: max %.0fx and %.0fx, time in all calls %.1fx and %.1fx, p99 %.2fx and %.2fx\n",
              ratio(sync.summary.nMax, queued.summary.nMax), ratio(sync.summary.nMax, service.summary.nMax),
              ratio(sync.nTotalNs, queued.nTotalNs), ratio(sync.nTotalNs, service.nTotalNs),
              ratio(sync.summary.nP99, queued.summary.nP99), ratio(sync.summary.nP99, service.summary.nP99));
  return 0;
}

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) { return Brenlow::Streamer::Bench::run(argc, argv); }
