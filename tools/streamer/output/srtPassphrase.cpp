/*
 * Finds the passphrase for an SRT target and refuses one of unusable length. Once a file is named,
 * the environment is not consulted, even when the file fails.
 */
#include "tools/streamer/output/srtPassphrase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

namespace {

void checkLength(const std::string& sPassphrase, const std::string& sWhere) {
  // Both bounds are allowed: 10 and 79 pass, 9 and 80 do not. The size is in bytes, so a character
  // of several UTF-8 bytes counts as several.
  if (sPassphrase.size() < knSrtPassphraseMin || sPassphrase.size() > knSrtPassphraseMax)
    throw std::runtime_error("the SRT passphrase in " + sWhere + " is " + std::to_string(sPassphrase.size()) +
                             " characters; SRT takes " + std::to_string(knSrtPassphraseMin) + " to " +
                             std::to_string(knSrtPassphraseMax));
}

}  // namespace

std::optional<std::string> readSrtPassphrase(const cOutputTarget& target) {
  std::optional<std::string> sPassphrase;
  if (target.sPassphraseFile) {
    const std::string& sFile = *target.sPassphraseFile;
    std::ifstream in(sFile);
    if (!in) throw std::runtime_error("cannot read the SRT passphrase file " + sFile + ": " + std::strerror(errno));
    std::string sLine;
    std::getline(in, sLine);
    // An empty file is not a read error: it leaves the line empty, and the length check refuses it
    // as 0 characters.
    if (in.bad()) throw std::runtime_error("cannot read the SRT passphrase file " + sFile);
    // A file with CRLF line ends would otherwise add the carriage return to the passphrase.
    if (sLine.ends_with('\r')) sLine.pop_back();
    checkLength(sLine, sFile);
    sPassphrase = std::move(sLine);
  } else if (const char* pEnvironment = std::getenv("STREAMER_SRT_PASSPHRASE"); pEnvironment && *pEnvironment) {
    sPassphrase = pEnvironment;
    checkLength(*sPassphrase, "STREAMER_SRT_PASSPHRASE");
  }
  if (target.nKeyLength && !sPassphrase)
    throw std::runtime_error("pbkeylen=" + std::to_string(*target.nKeyLength) +
                             " needs a passphrase: passphrase_file=PATH or STREAMER_SRT_PASSPHRASE");
  return sPassphrase;
}

}  // namespace Brenlow::Streamer::Tool
