#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Bench {

// A program run as a child of the benchmark, with its standard output and error in a file. It
// dies with the benchmark (PR_SET_PDEATHSIG), and the destructor kills and reaps it if it still
// runs. One thread uses it.
class cChildProcess {
public:
  cChildProcess(const std::vector<std::string>& asArgs, const std::filesystem::path& log,
                uint64_t nOpenFilesLimit = 0);
  ~cChildProcess();
  cChildProcess(const cChildProcess&) = delete;
  cChildProcess& operator=(const cChildProcess&) = delete;

  pid_t get_Pid() const noexcept { return m_nPid; }
  bool Running();
  // Sends the signal and waits up to the timeout; the exit status as waitpid gives it, or -1 if
  // the child had to be killed.
  int Stop(int nSignal, std::chrono::milliseconds timeout);
  // Waits for the end; the exit status as waitpid gives it.
  int Wait();

  // User plus system CPU time from /proc, in nanoseconds.
  int64_t CpuNs() const;
  // Resident memory now and at its peak (VmRSS, VmHWM), in bytes.
  uint64_t ResidentBytes() const;
  uint64_t PeakResidentBytes() const;

private:
  uint64_t statusField(const char* sName) const;

  pid_t m_nPid = -1;
  bool m_bReaped = false;
  int m_nStatus = 0;
};

// Runs a program to its end; its exit status (0 for success), output to the log.
int runToEnd(const std::vector<std::string>& asArgs, const std::filesystem::path& log);

}  // namespace Brenlow::Streamer::Bench
