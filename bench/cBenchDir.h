#pragma once

#include <filesystem>
#include <string>

namespace Brenlow::Streamer::Bench {

// A fresh temporary folder for the productions of one benchmark run, removed with everything
// in it on destruction.
class cBenchDir {
public:
  cBenchDir();
  ~cBenchDir();
  cBenchDir(const cBenchDir&) = delete;
  cBenchDir& operator=(const cBenchDir&) = delete;

  const std::filesystem::path& Path() const noexcept { return m_path; }
  std::string Text() const { return m_path.string(); }

private:
  std::filesystem::path m_path;
};

}  // namespace Brenlow::Streamer::Bench
