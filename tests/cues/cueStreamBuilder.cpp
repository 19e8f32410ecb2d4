/*
 * Encodes SCTE-35 sections bit by bit and packs them into 188-byte transport packets. The command
 * and descriptor functions return plain bytes, spliceSection puts the header, lengths and CRC
 * around them, and the stream writer cuts the result into packets. The packets gather in one
 * buffer, with PAT, PMT and PCR in the order the test calls for them. Lengths follow from the
 * data, while the other fields are written as given, so that tests can make unusual sections.
 */
#include "tests/cues/cueStreamBuilder.h"

#include <algorithm>

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool::Cues::Testing {

// Writes the low nBits of nValue and ignores the bits above them. The count of used bits starts at
// 8, as if a full byte came before, so the first bit opens a byte and back() has one to work on.
// Put(1, 1) gives 0x80, and Put(0x7F, 7) after it fills the byte to 0xFF.
void cBitWriter::Put(uint64_t nValue, unsigned nBits) {
  for (unsigned n = nBits; n-- > 0;) {
    if (m_nBitsInLast == 8) {
      m_a.push_back(0);
      m_nBitsInLast = 0;
    }
    m_a.back() = static_cast<uint8_t>(m_a.back() | (((nValue >> n) & 1U) << (7 - m_nBitsInLast)));
    ++m_nBitsInLast;
  }
}

void cBitWriter::PutBytes(std::span<const uint8_t> aBytes) {
  for (const uint8_t n : aBytes) Put(n, 8);
}

// Five bytes with a time (1 + 6 + 33 bits), one byte without. Reserved bits are written as ones,
// here and in the other encoders.
tBytes spliceTime(std::optional<uint64_t> nPts) {
  cBitWriter w;
  w.Put(nPts ? 1 : 0, 1);
  if (nPts) {
    w.Put(0x3F, 6);
    w.Put(*nPts, 33);
  } else {
    w.Put(0x7F, 7);
  }
  return w.Take();
}

tBytes insertCommand(const cInsertFields& f) {
  cBitWriter w;
  w.Put(f.nEventId, 32);
  w.Put(f.bCancel, 1);
  w.Put(0x7F, 7);
  // A cancelled event ends after its first five bytes; none of the fields below are written.
  if (!f.bCancel) {
    w.Put(f.bOut, 1);
    w.Put(f.bProgramSplice, 1);
    w.Put(f.nDuration.has_value(), 1);
    w.Put(f.bImmediate, 1);
    w.Put(0xF, 4);
    // An immediate splice has no time at all, which differs from a splice_time whose flag says
    // that none is specified. The same holds for each component below.
    if (f.bProgramSplice && !f.bImmediate) w.PutBytes(spliceTime(f.nPts));
    if (!f.bProgramSplice) {
      w.Put(f.aComponents.size(), 8);
      for (const auto& c : f.aComponents) {
        w.Put(c.nTag, 8);
        if (!f.bImmediate) w.PutBytes(spliceTime(c.nPts));
      }
    }
    if (f.nDuration) {
      w.Put(f.bAutoReturn, 1);
      w.Put(0x3F, 6);
      w.Put(*f.nDuration, 33);
    }
    w.Put(f.nUniqueProgramId, 16);
    w.Put(f.nAvailNum, 8);
    w.Put(f.nAvailsExpected, 8);
  }
  return w.Take();
}

tBytes timeSignalCommand(std::optional<uint64_t> nPts) { return spliceTime(nPts); }

tBytes scheduleCommand(uint32_t nEventId, uint32_t nUtcTime) {
  cBitWriter w;
  w.Put(1, 8);          // splice_count
  w.Put(nEventId, 32);
  w.Put(0, 1);          // not cancelled
  w.Put(0x7F, 7);
  w.Put(1, 1);          // out of the network
  w.Put(1, 1);          // program splice
  w.Put(0, 1);          // no duration
  w.Put(0x1F, 5);
  w.Put(nUtcTime, 32);
  // unique_program_id, avail_num and avails_expected.
  w.Put(0, 16);
  w.Put(0, 8);
  w.Put(0, 8);
  return w.Take();
}

tBytes privateCommand(uint32_t nIdentifier, std::span<const uint8_t> aBytes) {
  cBitWriter w;
  w.Put(nIdentifier, 32);
  w.PutBytes(aBytes);
  return w.Take();
}

tBytes segmentationDescriptor(const cSegmentationFields& f) {
  // The body is built apart because its length has to be written before it. The length is one
  // byte, so the body must stay within 255 bytes.
  cBitWriter body;
  body.Put(0x43554549, 32);  // "CUEI"
  body.Put(f.nEventId, 32);
  body.Put(f.bCancel, 1);
  body.Put(0x7F, 7);
  if (!f.bCancel) {
    // The flag means the whole programme is segmented, so it is set when there are no component
    // tags.
    body.Put(f.aComponentTags.empty(), 1);
    body.Put(f.nDuration.has_value(), 1);
    body.Put(1, 1);       // delivery_not_restricted
    body.Put(0x1F, 5);
    if (!f.aComponentTags.empty()) {
      body.Put(f.aComponentTags.size(), 8);
      for (const uint8_t nTag : f.aComponentTags) {
        body.Put(nTag, 8);
        body.Put(0x7F, 7);
        body.Put(0, 33);
      }
    }
    if (f.nDuration) body.Put(*f.nDuration, 40);
    body.Put(f.nUpidType, 8);
    body.Put(f.aUpid.size(), 8);
    body.PutBytes(f.aUpid);
    body.Put(f.nTypeId, 8);
    body.Put(f.nSegmentNum, 8);
    body.Put(f.nSegmentsExpected, 8);
    // Written whenever the test gives them, whatever the segmentation type.
    if (f.subSegments) {
      body.Put(f.subSegments->first, 8);
      body.Put(f.subSegments->second, 8);
    }
  }
  const tBytes aBody = body.Take();
  tBytes a{0x02, static_cast<uint8_t>(aBody.size())};
  a.insert(a.end(), aBody.begin(), aBody.end());
  return a;
}

tBytes spliceDescriptor(uint8_t nTag, uint32_t nIdentifier, std::span<const uint8_t> aBytes) {
  cBitWriter w;
  w.Put(nTag, 8);
  // The length counts the four identifier bytes too, which leaves room for at most 251 bytes of
  // data.
  w.Put(4 + aBytes.size(), 8);
  w.Put(nIdentifier, 32);
  w.PutBytes(aBytes);
  return w.Take();
}

// The last four bytes are the CRC's place, written most significant byte first, and are not part
// of the sum. The section must have at least those four.
void fixCrc(tBytes& a) {
  const uint32_t nCrc = crc32Mpeg(std::span(a).first(a.size() - 4));
  for (int n = 0; n < 4; ++n) a[a.size() - 4 + static_cast<size_t>(n)] = static_cast<uint8_t>(nCrc >> (24 - 8 * n));
}

tBytes spliceSection(uint8_t nCommandType, std::span<const uint8_t> aCommand, std::span<const uint8_t> aDescriptors,
                     const cSectionFields& f) {
  // 11 bytes run from the protocol version to the command type, 2 hold the descriptor length and 4
  // the CRC. A splice_null without descriptors gives 11 + 0 + 2 + 0 + 4 = 17, or 20 bytes with the
  // three before the length's end.
  const size_t nLength = 11 + aCommand.size() + 2 + aDescriptors.size() + 4;
  cBitWriter w;
  w.Put(0xFC, 8);
  w.Put(0, 1);   // section_syntax_indicator
  w.Put(0, 1);   // private_indicator
  w.Put(3, 2);   // sap_type: not specified
  w.Put(nLength, 12);
  w.Put(f.nProtocolVersion, 8);
  // Sets the flag only; the command is still written in the clear.
  w.Put(f.bEncrypted, 1);
  w.Put(0, 6);
  w.Put(f.nPtsAdjustment, 33);
  w.Put(0, 8);   // cw_index
  w.Put(f.nTier, 12);
  w.Put(f.bLegacyCommandLength ? 0xFFF : aCommand.size(), 12);
  w.Put(nCommandType, 8);
  w.PutBytes(aCommand);
  w.Put(aDescriptors.size(), 16);
  w.PutBytes(aDescriptors);
  // Holds the place of the CRC until fixCrc fills it in.
  w.Put(0, 32);
  tBytes a = w.Take();
  fixCrc(a);
  return a;
}

// Returns the counter for this packet and stores the next one. A new PID starts at 0, and 15 is
// followed by 0.
uint8_t cStreamWriter::nextCounter(uint16_t nPid) {
  auto it = std::find_if(m_aCounters.begin(), m_aCounters.end(), [&](const auto& p) { return p.first == nPid; });
  if (it == m_aCounters.end()) it = m_aCounters.insert(m_aCounters.end(), {nPid, 0});
  const uint8_t n = it->second;
  it->second = static_cast<uint8_t>((n + 1) & 0x0F);
  return n;
}

void cStreamWriter::payloadPackets(uint16_t nPid, std::span<const uint8_t> aPayload) {
  bool bFirst = true;
  // bFirst lets an empty payload still make one packet. The first packet holds 183 bytes after its
  // pointer_field, later ones 184: a section of 200 bytes takes two packets, with 183 and 17.
  while (bFirst || !aPayload.empty()) {
    tTsPacket aPacket;
    // What the payload does not cover stays 0xFF, which is the stuffing after a section.
    aPacket.fill(0xFF);
    aPacket[0] = 0x47;
    aPacket[1] = static_cast<uint8_t>((bFirst ? 0x40 : 0x00) | (nPid >> 8));
    aPacket[2] = static_cast<uint8_t>(nPid & 0xFF);
    aPacket[3] = static_cast<uint8_t>(0x10 | nextCounter(nPid));
    size_t nAt = 4;
    if (bFirst) aPacket[nAt++] = 0;  // pointer_field
    const size_t nTake = std::min(aPayload.size(), aPacket.size() - nAt);
    std::copy_n(aPayload.begin(), nTake, aPacket.begin() + static_cast<std::ptrdiff_t>(nAt));
    aPayload = aPayload.subspan(nTake);
    m_a.insert(m_a.end(), aPacket.begin(), aPacket.end());
    bFirst = false;
  }
}

void cStreamWriter::Section(uint16_t nPid, std::span<const uint8_t> aSection) { payloadPackets(nPid, aSection); }

// Joined before they are cut, so a section can start in the middle of a packet. Only the first has
// a pointer_field; a reader finds the others by the section lengths.
void cStreamWriter::Sections(uint16_t nPid, std::span<const tBytes> aSections) {
  tBytes aAll;
  for (const tBytes& a : aSections) aAll.insert(aAll.end(), a.begin(), a.end());
  payloadPackets(nPid, aAll);
}

namespace {

// A long-form section with version 0 (or nVersion), current, number 0 of 0, and its CRC.
tBytes psiSection(uint8_t nTableId, uint16_t nExtension, uint8_t nVersion, std::span<const uint8_t> aBody) {
  cBitWriter w;
  w.Put(nTableId, 8);
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(3, 2);
  // Five header bytes follow the length field before the body, and four CRC bytes come after it.
  w.Put(5 + aBody.size() + 4, 12);
  w.Put(nExtension, 16);
  w.Put(3, 2);
  w.Put(nVersion, 5);
  w.Put(1, 1);
  w.Put(0, 8);
  w.Put(0, 8);
  w.PutBytes(aBody);
  w.Put(0, 32);
  tBytes a = w.Take();
  fixCrc(a);
  return a;
}

}  // namespace

void cStreamWriter::PatWith(std::span<const std::pair<uint16_t, uint16_t>> aPrograms) {
  cBitWriter w;
  for (const auto& [nProgram, nPid] : aPrograms) {
    w.Put(nProgram, 16);
    w.Put(7, 3);
    w.Put(nPid, 13);
  }
  Section(0, psiSection(0x00, 1, 0, w.Take()));
}

void cStreamWriter::Pat() {
  // Programme number 0 is the entry for the network PID, not a programme, so a reader has to pass
  // over it.
  const std::pair<uint16_t, uint16_t> aPrograms[] = {{0, 0x10}, {m_layout.nProgram, m_layout.nPmtPid}};
  PatWith(aPrograms);
}

void cStreamWriter::Pmt() {
  cBitWriter w;
  w.Put(7, 3);
  w.Put(m_layout.nPcrPid, 13);
  w.Put(0xF, 4);
  w.Put(6, 12);                 // program_info_length: a registration descriptor "CUEI"
  w.PutBytes(std::array<uint8_t, 6>{0x05, 0x04, 'C', 'U', 'E', 'I'});
  w.Put(0x03, 8);               // an MPEG-1 audio stream on the PCR PID
  w.Put(7, 3);
  w.Put(m_layout.nPcrPid, 13);
  w.Put(0xF, 4);
  w.Put(0, 12);
  // Without a splice PID the PMT lists no cue stream, and Splice() must not be called, as it reads
  // that PID.
  if (m_layout.nSplicePid) {
    w.Put(0x86, 8);
    w.Put(7, 3);
    w.Put(*m_layout.nSplicePid, 13);
    w.Put(0xF, 4);
    w.Put(0, 12);
  }
  Section(m_layout.nPmtPid, psiSection(0x02, m_layout.nProgram, m_layout.nPmtVersion, w.Take()));
}

void cStreamWriter::Pcr(uint64_t nPcr, bool bDiscontinuity) {
  tTsPacket aPacket;
  aPacket.fill(0xFF);
  aPacket[0] = 0x47;
  aPacket[1] = static_cast<uint8_t>(m_layout.nPcrPid >> 8);
  aPacket[2] = static_cast<uint8_t>(m_layout.nPcrPid & 0xFF);
  // Adaptation field only: the counter does not move. The last counter of the PID is repeated.
  aPacket[3] = 0x20;
  // The adaptation field fills the packet: 188 - 4 header bytes - this length byte = 183.
  aPacket[4] = 183;
  aPacket[5] = static_cast<uint8_t>((bDiscontinuity ? 0x80 : 0x00) | 0x10);
  // The base counts at 90 kHz and wraps at 33 bits; the extension is the remainder, 0 to 299. A
  // PCR of 300'000'000 gives base 1'000'000 and extension 0.
  const uint64_t nBase = (nPcr / 300) & ((uint64_t{1} << 33) - 1);
  const uint64_t nExtension = nPcr % 300;
  aPacket[6] = static_cast<uint8_t>(nBase >> 25);
  aPacket[7] = static_cast<uint8_t>(nBase >> 17);
  aPacket[8] = static_cast<uint8_t>(nBase >> 9);
  aPacket[9] = static_cast<uint8_t>(nBase >> 1);
  // Holds the lowest bit of the base, six reserved ones and the top bit of the nine-bit extension.
  aPacket[10] = static_cast<uint8_t>(((nBase & 1) << 7) | 0x7E | (nExtension >> 8));
  aPacket[11] = static_cast<uint8_t>(nExtension & 0xFF);
  m_a.insert(m_a.end(), aPacket.begin(), aPacket.end());
}

}  // namespace Brenlow::Streamer::Tool::Cues::Testing
