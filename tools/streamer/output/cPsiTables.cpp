/*
 * Builds the PAT and PMT of a single-program transport stream as complete packets, along with the
 * null packet and the CRC they need. The constructor assembles each section body behind its head,
 * and a helper appends the CRC and wraps the result in one packet. After that nothing is rebuilt:
 * handing out a table only stamps a new continuity counter into the stored packet.
 */
#include "tools/streamer/output/cPsiTables.h"

#include <vector>

namespace Brenlow::Streamer::Tool {

namespace {

// Entry n is the remainder of byte n after eight shifts, highest bit first. For n = 1 the set bit
// reaches the top after seven shifts and the eighth leaves the polynomial itself, 0x04C11DB7.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> anTable{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t nCrc = n << 24;
    for (int nBit = 0; nBit < 8; ++nBit) nCrc = (nCrc & 0x80000000U) ? (nCrc << 1) ^ 0x04C11DB7U : nCrc << 1;
    anTable[n] = nCrc;
  }
  return anTable;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// A packet with payload_unit_start set, payload only, pointer field 0, the section, then
// stuffing; the section's CRC is appended here.
tTsPacket sectionPacket(int32_t nPid, std::vector<uint8_t> aSection) {
  // The section and its CRC must fit in the 183 bytes left after the 4-byte header and the pointer
  // field, as the copy below has no bound check. The PAT takes 16 and the PMT 21.
  const uint32_t nCrc = crc32Mpeg(aSection);
  for (int nShift = 24; nShift >= 0; nShift -= 8) aSection.push_back(static_cast<uint8_t>(nCrc >> nShift));
  tTsPacket aPacket;
  aPacket.fill(0xFF);
  aPacket[0] = 0x47;
  aPacket[1] = static_cast<uint8_t>(0x40 | ((nPid >> 8) & 0x1F));
  aPacket[2] = static_cast<uint8_t>(nPid & 0xFF);
  aPacket[3] = 0x10;
  aPacket[4] = 0x00;
  std::copy(aSection.begin(), aSection.end(), aPacket.begin() + 5);
  return aPacket;
}

// table_id, then section_syntax_indicator 1, '0', reserved 11 and the 12-bit length, which
// counts the bytes after it up to and including the CRC.
void putSectionHead(std::vector<uint8_t>& a, uint8_t nTableId, size_t nBodyBytes) {
  // The 4 is the CRC, added later by sectionPacket. The PAT's 9 body bytes give a length of 13,
  // written as B0 0D.
  const size_t nLength = nBodyBytes + 4;
  a.push_back(nTableId);
  a.push_back(static_cast<uint8_t>(0xB0 | ((nLength >> 8) & 0x0F)));
  a.push_back(static_cast<uint8_t>(nLength & 0xFF));
}

void put16(std::vector<uint8_t>& a, uint32_t n) {
  a.push_back(static_cast<uint8_t>(n >> 8));
  a.push_back(static_cast<uint8_t>(n & 0xFF));
}

// reserved bits, then a 13-bit PID.
void putPid(std::vector<uint8_t>& a, int32_t nPid) { put16(a, 0xE000U | (static_cast<uint32_t>(nPid) & 0x1FFFU)); }

}  // namespace

// Starts from all ones with no bit reflection and no final inversion, so running it over a section
// that includes its own CRC gives 0.
uint32_t crc32Mpeg(std::span<const uint8_t> aBytes) {
  uint32_t nCrc = 0xFFFFFFFFU;
  for (const uint8_t n : aBytes) nCrc = (nCrc << 8) ^ kCrcTable[((nCrc >> 24) ^ n) & 0xFF];
  return nCrc;
}

// Returns -1 when there are too few bytes to hold a PID; the sync byte is not checked.
int32_t packetPid(std::span<const uint8_t> aPacket) {
  if (aPacket.size() < 3) return -1;
  return ((aPacket[1] & 0x1F) << 8) | aPacket[2];
}

const tTsPacket& nullPacket() {
  static const tTsPacket aNull = [] {
    tTsPacket a;
    a.fill(0xFF);
    a[0] = 0x47;
    a[1] = 0x1F;
    a[2] = 0xFF;
    a[3] = 0x10;
    return a;
  }();
  return aNull;
}

cPsiTables::cPsiTables(int32_t nProgram, int32_t nPmtPid, int32_t nDataPid, uint8_t nStreamType, cCounters first)
    : m_nPatCounter(static_cast<uint8_t>(first.nPat & 0x0F)), m_nPmtCounter(static_cast<uint8_t>(first.nPmt & 0x0F)) {
  // version 0, current_next_indicator 1, section 0 of 0.
  constexpr uint8_t knVersionCurrent = 0xC1;
  std::vector<uint8_t> aPat;
  putSectionHead(aPat, 0x00, 9);
  put16(aPat, 1);  // transport_stream_id
  aPat.insert(aPat.end(), {knVersionCurrent, 0x00, 0x00});
  put16(aPat, static_cast<uint32_t>(nProgram));
  putPid(aPat, nPmtPid);
  m_aPat = sectionPacket(knPatPid, std::move(aPat));

  std::vector<uint8_t> aPmt;
  // 9 bytes of fixed fields plus 5 for the one stream entry: type, PID and descriptor length. The
  // count must match what is pushed below, or the length field will be wrong.
  putSectionHead(aPmt, 0x02, 9 + 5);
  put16(aPmt, static_cast<uint32_t>(nProgram));
  aPmt.insert(aPmt.end(), {knVersionCurrent, 0x00, 0x00});
  putPid(aPmt, knNullPid);  // PCR_PID: the data carries no clock reference
  put16(aPmt, 0xF000);      // no program descriptors
  aPmt.push_back(nStreamType);
  putPid(aPmt, nDataPid);
  put16(aPmt, 0xF000);      // no stream descriptors
  m_aPmt = sectionPacket(nPmtPid, std::move(aPmt));
}

std::span<const uint8_t> cPsiTables::next(tTsPacket& aPacket, uint8_t& nCounter) {
  // Only the header byte changes, and the CRC covers just the section, so it stays valid. The
  // counter goes from 15 back to 0, and the constructor masks its starting value so it cannot
  // spill into the upper bits. The returned span views the stored packet, which the following call
  // for that table overwrites.
  aPacket[3] = static_cast<uint8_t>(0x10 | nCounter);
  nCounter = static_cast<uint8_t>((nCounter + 1) & 0x0F);
  return aPacket;
}

}  // namespace Brenlow::Streamer::Tool
