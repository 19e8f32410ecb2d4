#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testFiles.h"
#include "tests/support/waitUntil.h"

namespace Brenlow::Streamer::Tool::Testing {

using Brenlow::Streamer::Testing::cTempDir;
using Brenlow::Streamer::Testing::waitUntil;

struct cRunResult {
  int nExit = -1;        // the exit code, or 128 + the signal that ended the program
  std::string sStdout;
  std::string sStderr;
};

// A program started as a child with its output in files; the destructor kills and reaps it
// if it still runs.
class cRunningProgram {
public:
  cRunningProgram(const std::string& sProgram, const std::vector<std::string>& asArgs, const std::filesystem::path& cwd,
                  const std::string* psStdin);
  ~cRunningProgram();
  cRunningProgram(cRunningProgram&& other) noexcept : m_pIo(std::move(other.m_pIo)), m_pid(other.m_pid) { other.m_pid = -1; }
  cRunningProgram& operator=(cRunningProgram&&) = delete;

  void Signal(int nSignal) const;
  // What it has written to standard error so far.
  std::string Stderr() const;
  cRunResult Wait();

private:
  std::unique_ptr<cTempDir> m_pIo;
  int m_pid = -1;
};

// Starts the streamer program with these arguments and an empty standard input.
cRunningProgram startStreamer(const std::vector<std::string>& asArgs, const std::filesystem::path& cwd = {});

// Runs the streamer program with these arguments and this standard input, in cwd (or the
// test's own directory), and waits for it.
cRunResult runStreamer(const std::vector<std::string>& asArgs, const std::string& sStdin = {},
                       const std::filesystem::path& cwd = {});

// Runs any program the same way (ffprobe).
cRunResult runProgram(const std::string& sProgram, const std::vector<std::string>& asArgs,
                      const std::filesystem::path& cwd = {});

std::vector<uint8_t> readBytes(const std::filesystem::path& file);
void writeFileText(const std::filesystem::path& file, const std::string& sText);

// The last line of a text, without its line end.
std::string lastLine(const std::string& sText);
size_t lineCount(const std::string& sText);

}  // namespace Brenlow::Streamer::Tool::Testing
