#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Testing {

// A fresh temporary folder for the platform tests, removed with its contents on destruction.
class cScratchDir {
public:
  cScratchDir() {
    std::string sPattern = (std::filesystem::temp_directory_path() / "streamer-platform-XXXXXX").string();
    if (::mkdtemp(sPattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = sPattern;
  }
  ~cScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  cScratchDir(const cScratchDir&) = delete;
  cScratchDir& operator=(const cScratchDir&) = delete;

  const std::filesystem::path& Path() const noexcept { return m_path; }

  // Writes the bytes to a file of the folder and returns its path as text.
  std::string Write(const std::string& sName, std::string_view sBytes) const {
    const std::filesystem::path path = m_path / sName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
  }

private:
  std::filesystem::path m_path;
};

// The number of file descriptors this process has open now.
inline size_t openDescriptorCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own descriptor
}

}  // namespace Brenlow::Streamer::Testing
