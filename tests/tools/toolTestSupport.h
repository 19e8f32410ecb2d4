#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Tool::Testing {

// A fresh temporary folder, removed with everything in it on destruction.
class cScratchDir {
public:
  cScratchDir();
  ~cScratchDir();
  cScratchDir(const cScratchDir&) = delete;
  cScratchDir& operator=(const cScratchDir&) = delete;
  const std::filesystem::path& Path() const noexcept { return m_path; }
  std::filesystem::path operator/(const std::string& sName) const { return m_path / sName; }

private:
  std::filesystem::path m_path;
};

struct cRunResult {
  int nExit = -1;        // the exit code, or 128 + the signal that ended the program
  std::string sStdout;
  std::string sStderr;
};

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
