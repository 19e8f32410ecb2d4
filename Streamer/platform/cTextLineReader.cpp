#include "Streamer/platform/cTextLineReader.h"

#include <utility>

namespace Brenlow::Streamer {
namespace {

constexpr size_t kChunkSize = 4096;

}  // namespace

cTextLineReader::cTextLineReader(std::string sFileName)
    : m_file(std::move(sFileName)), m_aBuffer(kChunkSize) {}

bool cTextLineReader::fill() {
  while (!m_bEndOfFile) {
    m_nBegin = 0;
    m_nEnd = m_file.Read(m_aBuffer);
    if (!m_bStarted) {
      m_bStarted = true;
      // Read fills the whole chunk unless the file ends, so a mark at the start is never cut in two.
      if (m_nEnd >= 3 && m_aBuffer[0] == 0xEF && m_aBuffer[1] == 0xBB && m_aBuffer[2] == 0xBF) m_nBegin = 3;
    }
    if (m_nEnd == 0) {
      m_bEndOfFile = true;
    } else if (m_nBegin < m_nEnd) {
      return true;
    }
  }
  return false;
}

bool cTextLineReader::ReadLine(std::string& sLine) {
  sLine.clear();
  bool bAny = false;
  while (true) {
    // The last line may have no line end.
    if (m_nBegin == m_nEnd && !fill()) return bAny;
    bAny = true;
    const uint8_t* pChunk = m_aBuffer.data();
    size_t nPos = m_nBegin;
    while (nPos < m_nEnd && pChunk[nPos] != '\n' && pChunk[nPos] != '\r') ++nPos;
    sLine.append(reinterpret_cast<const char*>(pChunk + m_nBegin), nPos - m_nBegin);
    if (nPos == m_nEnd) {
      m_nBegin = m_nEnd;
      continue;
    }
    const bool bCarriageReturn = pChunk[nPos] == '\r';
    m_nBegin = nPos + 1;
    // The LF of a CR LF may open the next chunk.
    if (bCarriageReturn && (m_nBegin < m_nEnd || fill()) && m_aBuffer[m_nBegin] == '\n') ++m_nBegin;
    return true;
  }
}

}  // namespace Brenlow::Streamer
