#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Streamer/core/cProductionConfig.h"
#include "Streamer/platform/cTextLineReader.h"

namespace Brenlow::Streamer {

// Reads a production's configuration file line by line, so that a caller can apply each key as
// its line is read. The file is closed on destruction. One thread at a time.
class cProductionConfigReader {
public:
  // Opens the file; the open's own error (cFileNotFoundError for a missing file) goes out unchanged.
  explicit cProductionConfigReader(std::string sFileName);

  // Reads on to the next line that sets a key and returns that key; nothing at the end of the
  // file. A value that does not read raises cFormatError or cOverflowError naming the file, the
  // line number and the line.
  std::optional<cProductionConfig::eKey> ReadKeyLine();

  // What the lines read so far have set.
  const cProductionConfig& get_Config() const noexcept { return m_config; }

  void Close() noexcept { m_lines.Close(); }

private:
  std::string m_sFileName;
  cTextLineReader m_lines;
  cProductionConfig m_config;
  std::string m_sLine;
  size_t m_nLine = 0;
};

}  // namespace Brenlow::Streamer
