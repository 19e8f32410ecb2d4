/*
 * Names a production's files and reads or writes whole files in binary mode. The read and write
 * helpers turn a failure into one std::runtime_error line with the action, the path and the
 * system's reason.
 */
#include "tools/streamer/common/productionFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Streamer/core/cProductionConfig.h"

namespace Brenlow::Streamer::Tool {

namespace {

// Takes the error number as an argument because building the strings could change errno before
// strerror sees it.
std::runtime_error fileError(const char* sWhat, const std::filesystem::path& file, int nErrno) {
  return std::runtime_error(std::string(sWhat) + " " + file.string() + ": " + std::strerror(nErrno));
}

}  // namespace

cProductionFiles productionFiles(const std::filesystem::path& dir, int32_t nPlaytimeId, eBackend eKind) {
  const std::string sId = std::to_string(nPlaytimeId);
  return {dir / Streamer::cProductionConfig::ConfigFileName("", sId, transportSuffix(eKind)),
          dir / Streamer::cProductionConfig::DataFileName("", sId, transportSuffix(eKind))};
}

std::filesystem::path headerXmlFile(const std::filesystem::path& dir, int32_t nPlaytimeId) {
  return dir / (std::to_string(nPlaytimeId) + ".header.xml");
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& file) {
  std::error_code error;
  // Opening a directory for reading can succeed on Linux, so it is refused by name here. The
  // error_code overload does not throw; a missing file gives false and fails at the open below.
  if (std::filesystem::is_directory(file, error)) throw fileError("cannot read", file, EISDIR);
  std::ifstream in(file, std::ios::binary);
  // The stream itself gives no reason, so errno is used, with a fallback in case it is 0.
  if (!in) throw fileError("cannot read", file, errno ? errno : ENOENT);
  std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw fileError("cannot read", file, errno ? errno : EIO);
  return aBytes;
}

std::string readTextFile(const std::filesystem::path& file) {
  const std::vector<uint8_t> aBytes = readWholeFile(file);
  return std::string(aBytes.begin(), aBytes.end());
}

void writeWholeFile(const std::filesystem::path& file, const void* pData, size_t nSize) {
  // The old content is gone once this open succeeds; a later failure can leave a partial file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw fileError("cannot write", file, errno ? errno : EIO);
  out.write(static_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
  // Closing flushes the buffered bytes, so a full disk may show up only here; the check has to
  // follow it.
  out.close();
  if (!out) throw fileError("cannot write", file, errno ? errno : EIO);
}

}  // namespace Brenlow::Streamer::Tool
