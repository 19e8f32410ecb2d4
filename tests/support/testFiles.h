#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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
  std::filesystem::path operator/(const std::string& sName) const { return m_path / sName; }
  // The folder as the system writes it, without a final separator.
  std::string Text() const { return m_path.string(); }
  // Writes the bytes to a file of the folder; its path as text.
  std::string Write(const std::string& sName, std::string_view sBytes) const;

private:
  std::filesystem::path m_path;
};

void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> aBytes);
void writeText(const std::filesystem::path& path, const std::string& sText);

// The number of file descriptors this process has open now.
size_t openFileDescriptorCount();

}  // namespace Brenlow::Streamer::Testing
