/*
 * Walks a configuration file line by line, letting cProductionConfig interpret each one, and adds
 * the file name, line number and text to number errors.
 */
#include "Streamer/core/cProductionConfigReader.h"

#include <utility>

#include "Streamer/platform/errors.h"
#include "Streamer/platform/messages.h"
#include "Streamer/platform/texts.h"

namespace Brenlow::Streamer {

namespace {

// Re-raises a number error of one configuration line with the file, line and text named.
[[noreturn]] void rethrowWithLine(const std::string& sFile, size_t nLine, std::string_view sLine) {
  try {
    // Needs an exception in flight, so call this from a catch block only; the handlers below keep
    // the error's type for callers.
    throw;
  } catch (const cOverflowError& e) {
    throw cOverflowError(formatMessage("{0} line {1}: {2} (\"{3}\")", sFile, nLine, e.what(), sLine));
  } catch (const cFormatError& e) {
    throw cFormatError(formatMessage("{0} line {1}: {2} (\"{3}\")", sFile, nLine, e.what(), sLine));
  }
}

}  // namespace

// m_sFileName is declared first and so copies the name before m_lines moves it away.
cProductionConfigReader::cProductionConfigReader(std::string sFileName)
    : m_sFileName(sFileName), m_lines(std::move(sFileName)) {}

std::optional<cProductionConfig::eKey> cProductionConfigReader::ReadKeyLine() {
  while (m_lines.ReadLine(m_sLine)) {
    // Counts lines without a key too, so errors give the real position, starting at 1.
    ++m_nLine;
    try {
      if (const std::optional<cProductionConfig::eKey> eKey = m_config.ReadLine(m_sLine)) return eKey;
    } catch (const cFormatError&) {
      rethrowWithLine(m_sFileName, m_nLine, trimWhiteSpace(m_sLine));
    } catch (const cOverflowError&) {
      rethrowWithLine(m_sFileName, m_nLine, trimWhiteSpace(m_sLine));
    }
  }
  return std::nullopt;
}

}  // namespace Brenlow::Streamer
