/*
 * Builds the PAT and PMT packets of a one-program stream, with helpers for the section CRC, packet
 * PIDs and the null packet. The constructor writes each table once into a full packet. After that,
 * next only puts the current continuity counter into the header and returns a view of the same
 * stored packet.
 */
#include "tools/streamer/output/cPsiTables.h"

#include <vector>

#include "tools/streamer/output/cSectionWriter.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> anTable{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t nCrc = n << 24;
    // Eight shifts of one bit, done ahead for each value of the top byte, let crc32Mpeg take a
    // whole byte per lookup.
    for (int nBit = 0; nBit < 8; ++nBit) nCrc = (nCrc & 0x80000000U) ? (nCrc << 1) ^ 0x04C11DB7U : nCrc << 1;
    anTable[n] = nCrc;
  }
  return anTable;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// A packet with payload_unit_start set, payload only, pointer field 0, the section, then stuffing.
tTsPacket sectionPacket(int32_t nPid, const std::vector<uint8_t>& aSection) {
  tTsPacket aPacket;
  aPacket.fill(0xFF);
  aPacket[0] = 0x47;
  aPacket[1] = static_cast<uint8_t>(0x40 | ((nPid >> 8) & 0x1F));
  aPacket[2] = static_cast<uint8_t>(nPid & 0xFF);
  aPacket[3] = 0x10;
  aPacket[4] = 0x00;
  // The section must fit behind the four header bytes and the pointer field: at most 183 bytes of
  // a 188-byte packet.
  std::copy(aSection.begin(), aSection.end(), aPacket.begin() + 5);
  return aPacket;
}

}  // namespace

uint32_t crc32Mpeg(std::span<const uint8_t> aBytes) {
  uint32_t nCrc = 0xFFFFFFFFU;
  for (const uint8_t n : aBytes) nCrc = (nCrc << 8) ^ kCrcTable[((nCrc >> 24) ^ n) & 0xFF];
  return nCrc;
}

int32_t packetPid(std::span<const uint8_t> aPacket) {
  // -1 cannot be mistaken for a PID, as the 13 bits read below give 0 to 0x1FFF.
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

// The first counters are cut to four bits because next ORs them into the header byte, where a
// larger value would spill into the flags above.
cPsiTables::cPsiTables(int32_t nProgram, int32_t nPmtPid, int32_t nDataPid, uint8_t nStreamType, cCounters first)
    : m_nPatCounter(static_cast<uint8_t>(first.nPat & 0x0F)), m_nPmtCounter(static_cast<uint8_t>(first.nPmt & 0x0F)) {
  m_aPat = sectionPacket(knPatPid, cSectionWriter(0x00, knTransportStreamId)
                                       .U16(static_cast<uint16_t>(nProgram))  // program_number
                                       .Pid(nPmtPid)                         // program_map_PID
                                       .Finish());
  m_aPmt = sectionPacket(nPmtPid, cSectionWriter(0x02, static_cast<uint16_t>(nProgram))
                                      .Pid(knNullPid)  // PCR_PID: the data carries no clock reference
                                      .NoDescriptors()
                                      .U8(nStreamType)
                                      .Pid(nDataPid)   // elementary_PID
                                      .NoDescriptors()
                                      .Finish());
}

std::span<const uint8_t> cPsiTables::next(tTsPacket& aPacket, uint8_t& nCounter) {
  // Counter 15 gives 0x1F, and the next packet starts again at 0 with 0x10.
  aPacket[3] = static_cast<uint8_t>(0x10 | nCounter);
  nCounter = static_cast<uint8_t>((nCounter + 1) & 0x0F);
  return aPacket;
}

}  // namespace Brenlow::Streamer::Tool
