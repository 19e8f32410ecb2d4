/*
 * Runs a program as a child process whose standard streams are files in a temporary folder, and
 * offers small helpers for reading and writing test files. startStreamer hands back the running
 * child, while runStreamer and runProgram go through runChild, which starts one and waits for it
 * at once. m_pid carries the state: above 0 there is a child to signal and reap, and Wait sets it
 * to -1, after which Signal and the destructor do nothing.
 */
#include "tests/tools/toolTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Brenlow::Streamer::Tool::Testing {

namespace {

// A file that cannot be opened reads as empty text, so Stderr() gives "" until the child has
// created its file.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

cRunningProgram::cRunningProgram(const std::string& sProgram, const std::vector<std::string>& asArgs,
                                 const std::filesystem::path& cwd, const std::string* psStdin) {
  m_pIo = std::make_unique<cTempDir>();
  const std::filesystem::path inFile = *m_pIo / "stdin", outFile = *m_pIo / "stdout", errFile = *m_pIo / "stderr";
  // Written before the fork so the child finds its input complete. With no psStdin the file is
  // empty and the child reads end of file at once instead of sharing the test's own input.
  writeFileText(inFile, psStdin ? *psStdin : std::string());
  std::vector<std::string> asArgv{sProgram};
  asArgv.insert(asArgv.end(), asArgs.begin(), asArgs.end());
  // The pointers refer into asArgv's strings, so asArgv must not grow from here on. Building them
  // allocates, which is why it happens before the fork.
  std::vector<char*> apArgv;
  for (std::string& sArg : asArgv) apArgv.push_back(sArg.data());
  apArgv.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // Only async-signal-safe calls until exec.
    const int nIn = ::open(inFile.c_str(), O_RDONLY);
    const int nOut = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nErr = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed setup ends the child with 126 and a failed exec with 127; the parent sees either as
    // nExit, not as an exception.
    if (nIn < 0 || nOut < 0 || nErr < 0 || ::dup2(nIn, 0) < 0 || ::dup2(nOut, 1) < 0 || ::dup2(nErr, 2) < 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(apArgv[0], apArgv.data());
    ::_exit(127);
  }
}

cRunningProgram::~cRunningProgram() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  int nStatus = 0;
  while (::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
}

void cRunningProgram::Signal(int nSignal) const {
  if (m_pid > 0) ::kill(m_pid, nSignal);
}

std::string cRunningProgram::Stderr() const { return readText(*m_pIo / "stderr"); }

cRunResult cRunningProgram::Wait() {
  int nStatus = 0;
  while (::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the system may give the number to another process, which a later Signal or the
  // destructor must not hit.
  m_pid = -1;
  cRunResult result;
  // A child ended by SIGKILL (9) gives 137.
  result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  result.sStdout = readText(*m_pIo / "stdout");
  result.sStderr = readText(*m_pIo / "stderr");
  return result;
}

cRunningProgram startStreamer(const std::vector<std::string>& asArgs, const std::filesystem::path& cwd) {
  return cRunningProgram(STREAMER_PROGRAM, asArgs, cwd, nullptr);
}

namespace {

cRunResult runChild(const std::string& sProgram, const std::vector<std::string>& asArgs, const std::filesystem::path& cwd,
                    const std::string* psStdin) {
  cRunningProgram program(sProgram, asArgs, cwd, psStdin);
  return program.Wait();
}

}  // namespace

cRunResult runProgram(const std::string& sProgram, const std::vector<std::string>& asArgs, const std::filesystem::path& cwd) {
  return runChild(sProgram, asArgs, cwd, nullptr);
}

cRunResult runStreamer(const std::vector<std::string>& asArgs, const std::string& sStdin, const std::filesystem::path& cwd) {
  return runChild(STREAMER_PROGRAM, asArgs, cwd, &sStdin);
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFileText(const std::filesystem::path& file, const std::string& sText) {
  std::ofstream(file, std::ios::binary) << sText;
}

// Strips all trailing line ends first, so "a\nb\n\n" gives "b", and a text of line ends alone
// gives "".
std::string lastLine(const std::string& sText) {
  std::string s = sText;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  const size_t n = s.rfind('\n');
  return n == std::string::npos ? s : s.substr(n + 1);
}

size_t lineCount(const std::string& sText) {
  size_t n = 0;
  for (char c : sText) n += c == '\n';
  // An unfinished last line counts too: "a\nb" and "a\nb\n" both give 2, and an empty text gives
  // 0.
  return n + (!sText.empty() && sText.back() != '\n' ? 1 : 0);
}

}  // namespace Brenlow::Streamer::Tool::Testing
