/*
 * Starts a program with fork and execv, then follows it through waitpid and /proc until it ends.
 * Running, Stop and Wait share m_bReaped, which marks the exit status as collected and keeps later
 * calls from signalling or waiting on a pid that the kernel may have given to another process. The
 * /proc readings have to be taken before the child is reaped, since its entries vanish then and
 * the readings fall to 0.
 */
#include "bench/serveScale/cChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Brenlow::Streamer::Bench {

cChildProcess::cChildProcess(const std::vector<std::string>& asArgs, const std::filesystem::path& log,
                             uint64_t nOpenFilesLimit) {
  // Built before the fork because allocating is not async-signal-safe. The pointers borrow from
  // asArgs, and execv takes the first one as a path without searching PATH.
  std::vector<char*> apArgs;
  for (const std::string& sArg : asArgs) apArgs.push_back(const_cast<char*>(sArg.c_str()));
  apArgs.push_back(nullptr);
  const int nLog = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (nLog < 0) throw std::runtime_error("cannot open " + log.string() + ": " + std::strerror(errno));
  const pid_t nParent = ::getpid();
  m_nPid = ::fork();
  if (m_nPid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent pid reveals that case.
    if (::getppid() != nParent) ::_exit(127);
    if (nOpenFilesLimit > 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit is raised or lowered, up to the hard one: asking for 10000 under a
      // hard limit of 4096 gives 4096.
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, nOpenFilesLimit);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int nNull = ::open("/dev/null", O_RDONLY);
    ::dup2(nNull, 0);
    ::dup2(nLog, 1);
    ::dup2(nLog, 2);
    ::execv(apArgs[0], apArgs.data());
    ::_exit(127);
  }
  ::close(nLog);
  if (m_nPid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
}

cChildProcess::~cChildProcess() {
  if (m_nPid > 0 && !m_bReaped) {
    ::kill(m_nPid, SIGKILL);
    ::waitpid(m_nPid, &m_nStatus, 0);
  }
}

bool cChildProcess::Running() {
  if (m_bReaped) return false;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which also
  // fills m_nStatus.
  if (::waitpid(m_nPid, &m_nStatus, WNOHANG) == m_nPid) m_bReaped = true;
  return !m_bReaped;
}

int cChildProcess::Stop(int nSignal, std::chrono::milliseconds timeout) {
  if (!Running()) return m_nStatus;
  ::kill(m_nPid, nSignal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Running also reaps, so the loop ends with the status already stored.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_nPid, SIGKILL);
      ::waitpid(m_nPid, &m_nStatus, 0);
      m_bReaped = true;
      return -1;
    }
    // Polls the child's end: waitpid has no timed form.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_nStatus;
}

int cChildProcess::Wait() {
  if (!m_bReaped) {
    // A signal handled by the caller interrupts waitpid without the child having ended, so the
    // wait is repeated.
    while (::waitpid(m_nPid, &m_nStatus, 0) < 0 && errno == EINTR) {
    }
    m_bReaped = true;
  }
  return m_nStatus;
}

int64_t cChildProcess::CpuNs() const {
  std::ifstream stat("/proc/" + std::to_string(m_nPid) + "/stat");
  std::string sText((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; the fields after its last ')' are fixed.
  const size_t nClose = sText.rfind(')');
  if (nClose == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first token read is field 3.
  std::istringstream fields(sText.substr(nClose + 2));
  std::string sField;
  uint64_t nUser = 0;
  uint64_t nSystem = 0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int nField = 3; nField <= 15 && fields >> sField; ++nField) {
    if (nField == 14) nUser = std::stoull(sField);
    if (nField == 15) nSystem = std::stoull(sField);
  }
  const auto nTicks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  // Clock ticks to nanoseconds: at 100 ticks per second, 250 ticks give 2,500,000,000.
  return static_cast<int64_t>((nUser + nSystem) * 1'000'000'000ULL / nTicks);
}

uint64_t cChildProcess::statusField(const char* sName) const {
  std::ifstream status("/proc/" + std::to_string(m_nPid) + "/status");
  std::string sLine;
  const std::string sPrefix = std::string(sName) + ":";
  while (std::getline(status, sLine)) {
    // The match is at the line's start and includes the colon. stoull skips the blanks before the
    // number and stops at the unit, so 2048 kB gives 2097152.
    if (sLine.rfind(sPrefix, 0) == 0) return std::stoull(sLine.substr(sPrefix.size())) * 1024;  // kB
  }
  return 0;
}

uint64_t cChildProcess::ResidentBytes() const { return statusField("VmRSS"); }
uint64_t cChildProcess::PeakResidentBytes() const { return statusField("VmHWM"); }

int runToEnd(const std::vector<std::string>& asArgs, const std::filesystem::path& log) {
  cChildProcess child(asArgs, log);
  return child.Wait();
}

}  // namespace Brenlow::Streamer::Bench
