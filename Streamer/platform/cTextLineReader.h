#pragma once

#include <string>
#include <vector>

#include "Streamer/platform/cReadOnlyFile.h"

namespace Brenlow::Streamer {

// Reads a UTF-8 text file line by line: a byte-order mark at its start is skipped, lines end
// with LF, CR or CR LF. Closes the file on destruction.
class cTextLineReader {
public:
  explicit cTextLineReader(std::string sFileName);

  // The next line without its end; false at the end of the file.
  bool ReadLine(std::string& sLine);

  void Close() noexcept { m_file.Close(); }

private:
  bool fill();

  cReadOnlyFile m_file;
  std::vector<uint8_t> m_aBuffer;
  size_t m_nBegin = 0;
  size_t m_nEnd = 0;
  bool m_bStarted = false;
  bool m_bEndOfFile = false;
};

}  // namespace Brenlow::Streamer
