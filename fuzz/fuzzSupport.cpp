/*
 * Gives fuzz targets a scratch folder for their process, whole-file writes and a switch that
 * silences debug assertions. The folder is made on the first request and deleted by its static
 * owner at normal exit. Failing to create it, or to open or write a file, throws
 * std::system_error.
 */
#include "fuzz/fuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Streamer/platform/debugAssert.h"

namespace Brenlow::Streamer::Fuzzing {

namespace {

// Owns the scratch folder of the process and removes it at exit.
class cScratchDir {
public:
  cScratchDir() {
    // fuzz/run names a folder that it removes itself, also after a crash left this one behind.
    const char* sGiven = std::getenv("STREAMER_FUZZ_SCRATCH");
    const std::filesystem::path base =
        sGiven && std::filesystem::is_directory(sGiven) ? std::filesystem::path(sGiven)
        : std::filesystem::is_directory("/dev/shm")     ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
    std::string sPattern = (base / "streamer-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    if (::mkdtemp(sPattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = sPattern;
  }
  ~cScratchDir() {
    // The error_code overload reports failure without throwing, which a destructor running at exit
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  cScratchDir(const cScratchDir&) = delete;
  cScratchDir& operator=(const cScratchDir&) = delete;

  const std::filesystem::path& Path() const noexcept { return m_path; }

private:
  std::filesystem::path m_path;
};

}  // namespace

void quietDebugAssertions() {
  static std::once_flag once;
  std::call_once(once, [] { setDebugAssertHandler([](std::string_view) {}); });
}

const std::filesystem::path& fuzzScratchDir() {
  static const cScratchDir dir;
  return dir.Path();
}

void writeFuzzFile(const std::filesystem::path& path, std::span<const uint8_t> aBytes) {
  const int nFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (nFd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  size_t nDone = 0;
  while (nDone < aBytes.size()) {
    // One write may take fewer bytes than asked, so the loop resumes at nDone until the whole span
    // is out.
    const ssize_t n = ::write(nFd, aBytes.data() + nDone, aBytes.size() - nDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int nErrno = errno;
      ::close(nFd);
      throw std::system_error(nErrno, std::generic_category(), "write " + path.string());
    }
    nDone += static_cast<size_t>(n);
  }
  ::close(nFd);
}

}  // namespace Brenlow::Streamer::Fuzzing
