/*
 * Gives tests a scratch folder of their own, file writers that replace what a file held before,
 * and a count of open descriptors.
 */
#include "tests/support/testFiles.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "Streamer/triggers/cTriggerView.h"

namespace Brenlow::Streamer::Testing {

cTempDir::cTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "streamer-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs the string's own buffer, and m_path can
  // be taken only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

cTempDir::~cTempDir() {
  std::error_code ec;
  // With the error code a failed removal is ignored; an exception leaving a destructor would end
  // the test program.
  std::filesystem::remove_all(m_path, ec);
}

std::string cTempDir::Write(const std::string& sName, std::string_view sBytes) const {
  const std::filesystem::path path = m_path / sName;
  writeText(path, std::string(sBytes));
  return path.string();
}

void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> aBytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  // A failed open ends here too, since writing to a failed stream does nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& sText) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << sText;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

size_t openFileDescriptorCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  // With 0, 1 and 2 open the loop counts four entries and 3 is returned.
  return n - 1;  // the iterator's own descriptor
}

}  // namespace Brenlow::Streamer::Testing
