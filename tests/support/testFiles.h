#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Brenlow::Streamer::Testing {

// A fresh temporary folder, removed with everything in it on destruction.
class cTempDir {
public:
  cTempDir();
  ~cTempDir();
  cTempDir(const cTempDir&) = delete;
  cTempDir& operator=(const cTempDir&) = delete;

  const std::filesystem::path& Path() const noexcept { return m_path; }
  // The folder as the system writes it, without a final separator.
  std::string Text() const { return m_path.string(); }

private:
  std::filesystem::path m_path;
};

void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> aBytes);
void writeText(const std::filesystem::path& path, const std::string& sText);

// The number of file descriptors this process has open now.
size_t openFileDescriptorCount();

}  // namespace Brenlow::Streamer::Testing
