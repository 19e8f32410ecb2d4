#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The tests' own encoder of SCTE-35 sections and of the transport stream around them, written
// from the bit layout alone, so that what the parser reads is checked against an independent
// writer (and the end-to-end tests have tshark read its output back).
namespace Brenlow::Streamer::Tool::Cues::Testing {

using tBytes = std::vector<uint8_t>;

// Writes big-endian bit fields, most significant bit first.
class cBitWriter {
public:
  void Put(uint64_t nValue, unsigned nBits);
  void PutBytes(std::span<const uint8_t> aBytes);
  tBytes Take() { return std::move(m_a); }

private:
  tBytes m_a;
  unsigned m_nBitsInLast = 8;
};

struct cInsertFields {
  uint32_t nEventId = 1;
  bool bCancel = false;
  bool bOut = true;
  bool bProgramSplice = true;
  bool bImmediate = false;
  std::optional<uint64_t> nPts;  // splice_time with time_specified_flag; nullopt: not specified
  struct cComponent {
    uint8_t nTag = 0;
    std::optional<uint64_t> nPts;
  };
  std::vector<cComponent> aComponents;
  std::optional<uint64_t> nDuration;  // 90 kHz
  bool bAutoReturn = true;
  uint16_t nUniqueProgramId = 0;
  uint8_t nAvailNum = 0;
  uint8_t nAvailsExpected = 0;
};

struct cSegmentationFields {
  uint32_t nEventId = 1;
  bool bCancel = false;
  uint8_t nTypeId = 0x22;
  std::optional<uint64_t> nDuration;  // 90 kHz, 40 bits
  uint8_t nUpidType = 0;
  tBytes aUpid;
  uint8_t nSegmentNum = 0;
  uint8_t nSegmentsExpected = 0;
  std::vector<uint8_t> aComponentTags;  // empty: program segmentation
  std::optional<std::pair<uint8_t, uint8_t>> subSegments;
};

struct cSectionFields {
  uint8_t nProtocolVersion = 0;
  bool bEncrypted = false;
  uint64_t nPtsAdjustment = 0;
  uint16_t nTier = 0x0FFF;
  bool bLegacyCommandLength = false;  // splice_command_length 0xFFF
};

// Command types.
inline constexpr uint8_t knSpliceNull = 0x00;
inline constexpr uint8_t knSpliceSchedule = 0x04;
inline constexpr uint8_t knSpliceInsert = 0x05;
inline constexpr uint8_t knTimeSignal = 0x06;
inline constexpr uint8_t knBandwidthReservation = 0x07;
inline constexpr uint8_t knPrivateCommand = 0xFF;

tBytes spliceTime(std::optional<uint64_t> nPts);
tBytes insertCommand(const cInsertFields& fields);
tBytes timeSignalCommand(std::optional<uint64_t> nPts);
// One event, program splice, out of the network, with its UTC time.
tBytes scheduleCommand(uint32_t nEventId, uint32_t nUtcTime);
tBytes privateCommand(uint32_t nIdentifier, std::span<const uint8_t> aBytes);
tBytes segmentationDescriptor(const cSegmentationFields& fields);
// Any descriptor: tag, length, identifier, bytes.
tBytes spliceDescriptor(uint8_t nTag, uint32_t nIdentifier, std::span<const uint8_t> aBytes);

// A whole splice_info_section: the lengths and the CRC_32 computed.
tBytes spliceSection(uint8_t nCommandType, std::span<const uint8_t> aCommand, std::span<const uint8_t> aDescriptors = {},
                     const cSectionFields& fields = {});
// Writes the CRC_32 of a section anew after its bytes were changed on purpose.
void fixCrc(tBytes& aSection);

inline tBytes insertSection(const cInsertFields& fields, const cSectionFields& section = {}) {
  return spliceSection(knSpliceInsert, insertCommand(fields), {}, section);
}
inline tBytes timeSignalSection(std::optional<uint64_t> nPts, std::span<const cSegmentationFields> aSegmentations,
                                const cSectionFields& section = {}) {
  tBytes aDescriptors;
  for (const cSegmentationFields& s : aSegmentations) {
    const tBytes a = segmentationDescriptor(s);
    aDescriptors.insert(aDescriptors.end(), a.begin(), a.end());
  }
  return spliceSection(knTimeSignal, timeSignalCommand(nPts), aDescriptors, section);
}

// Transport packets of one programme: PAT, PMT (with its PCR_PID and a stream of type 0x86),
// PCRs and sections, each PID with its own continuity counter.
class cStreamWriter {
public:
  struct cLayout {
    uint16_t nProgram = 1;
    uint16_t nPmtPid = 0x100;
    uint16_t nPcrPid = 0x101;
    std::optional<uint16_t> nSplicePid = 0x1F4;
    uint8_t nPmtVersion = 0;
  };

  cStreamWriter() : cStreamWriter(cLayout{}) {}
  explicit cStreamWriter(cLayout layout) : m_layout(layout) {}

  cLayout& Layout() { return m_layout; }
  void Pat();
  // Programmes before and after ours in the PAT, to check the choice of programme.
  void PatWith(std::span<const std::pair<uint16_t, uint16_t>> aPrograms);
  void Pmt();
  // An adaptation-field-only packet with the PCR (27 MHz).
  void Pcr(uint64_t nPcr, bool bDiscontinuity = false);
  // A section from a payload_unit_start packet with pointer_field 0, stuffed to the packet's end.
  void Section(uint16_t nPid, std::span<const uint8_t> aSection);
  // Several sections back to back in as few packets as they fill.
  void Sections(uint16_t nPid, std::span<const tBytes> aSections);
  void Splice(std::span<const uint8_t> aSection) { Section(*m_layout.nSplicePid, aSection); }
  void Raw(std::span<const uint8_t> aBytes) { m_a.insert(m_a.end(), aBytes.begin(), aBytes.end()); }

  const tBytes& Bytes() const { return m_a; }
  tBytes TakeBytes() { return std::exchange(m_a, {}); }
  size_t Packets() const { return m_a.size() / 188; }

private:
  // The payload as packets of nPid, payload_unit_start on the first.
  void payloadPackets(uint16_t nPid, std::span<const uint8_t> aPayload);
  uint8_t nextCounter(uint16_t nPid);

  cLayout m_layout;
  tBytes m_a;
  std::vector<std::pair<uint16_t, uint8_t>> m_aCounters;
};

}  // namespace Brenlow::Streamer::Tool::Cues::Testing
