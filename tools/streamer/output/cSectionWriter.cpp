/*
 * Builds a PSI section byte by byte in one vector. The constructor writes the eight header bytes,
 * the field methods append in call order and return the writer for chaining, and Finish, called
 * last, sets the length and adds the CRC.
 */
#include "tools/streamer/output/cSectionWriter.h"

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool {

namespace {

// The bytes after section_length that count in it: everything from table_id_extension on,
// the CRC included.
constexpr size_t knHeadBeforeLength = 3;
constexpr size_t knCrcBytes = 4;

}  // namespace

cSectionWriter::cSectionWriter(uint8_t nTableId, uint16_t nTableIdExtension, uint8_t nVersion) {
  U8(nTableId);
  U16(0xB000);  // section_syntax_indicator 1, '0', reserved 11, section_length set by Finish
  U16(nTableIdExtension);
  // Version 0 gives 0xC1, version 1 gives 0xC3.
  U8(static_cast<uint8_t>(0xC0 | ((nVersion & 0x1F) << 1) | 0x01));  // reserved, version_number, current_next_indicator
  U8(0x00);  // section_number
  U8(0x00);  // last_section_number
}

cSectionWriter& cSectionWriter::U8(uint8_t nValue) {
  m_aSection.push_back(nValue);
  return *this;
}

cSectionWriter& cSectionWriter::U16(uint16_t nValue) {
  m_aSection.push_back(static_cast<uint8_t>(nValue >> 8));
  m_aSection.push_back(static_cast<uint8_t>(nValue & 0xFF));
  return *this;
}

// PID 0x100 is written as 0xE100; bits above the 13th are cut off.
cSectionWriter& cSectionWriter::Pid(int32_t nPid) { return U16(static_cast<uint16_t>(0xE000U | (static_cast<uint32_t>(nPid) & 0x1FFFU))); }

cSectionWriter& cSectionWriter::NoDescriptors() { return U16(0xF000); }

std::vector<uint8_t> cSectionWriter::Finish() {
  // With 12 bytes written so far this is 12 - 3 + 4 = 13.
  const size_t nLength = m_aSection.size() - knHeadBeforeLength + knCrcBytes;
  m_aSection[1] = static_cast<uint8_t>((m_aSection[1] & 0xF0) | ((nLength >> 8) & 0x0F));
  m_aSection[2] = static_cast<uint8_t>(nLength & 0xFF);
  // The CRC covers section_length, so the length has to be in place first.
  const uint32_t nCrc = crc32Mpeg(m_aSection);
  for (int nShift = 24; nShift >= 0; nShift -= 8) m_aSection.push_back(static_cast<uint8_t>(nCrc >> nShift));
  return std::move(m_aSection);
}

}  // namespace Brenlow::Streamer::Tool
