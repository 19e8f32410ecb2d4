/*
 * Creates a uniquely named folder under the system's temporary directory and removes it
 * recursively at the end.
 */
#include "bench/cBenchDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace Brenlow::Streamer::Bench {

cBenchDir::cBenchDir() {
  std::string sPattern = (std::filesystem::temp_directory_path() / "streamer-bench-XXXXXX").string();
  if (::mkdtemp(sPattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = sPattern;
}

cBenchDir::~cBenchDir() {
  // With an error code, a failed removal cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace Brenlow::Streamer::Bench
