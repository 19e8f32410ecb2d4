/*
 * Turns the bytes of one splice_info_section into a cSpliceInfo, or into an error with the byte
 * offset where it was found. Parse checks the header, the length and the CRC, then reads the fixed
 * fields, the command and the descriptor loop in that order, since each part's end gives the next
 * one's start. The command and each descriptor get a bit reader over their own bytes only. The
 * read helpers report no errors themselves: Parse has to ask the reader for an overrun after each
 * of them.
 */
#include "tools/streamer/cues/cSpliceInfoParser.h"

#include <fmt/format.h>

#include <utility>

#include "tools/streamer/cues/cBitReader.h"
#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool::Cues {

namespace {

// 3 bytes up to section_length, 1 of protocol_version, 5 of encryption flags and pts_adjustment, 1
// of cw_index, 3 of tier and splice_command_length, 1 of splice_command_type.
constexpr size_t knFixedFields = 14;      // table_id up to and including splice_command_type
constexpr size_t knDescriptorLoopLength = 2;
constexpr size_t knCrc = 4;
// With the 3 bytes before it this makes 4096, the largest section cSectionAssembler hands on.
constexpr size_t knMaxSectionLength = 4093;
constexpr uint16_t knLegacyCommandLength = 0xFFF;

// Starts from a fresh result, so fields read before the error do not reach the caller.
cSpliceParseResult failure(eSpliceError eError, size_t nOffset, std::string sDescription) {
  cSpliceParseResult result;
  result.eError = eError;
  result.nOffset = nOffset;
  result.sDescription = std::move(sDescription);
  return result;
}

// Takes 5 bytes with a time and 1 without, so the reader is on a byte boundary again either way.
tSpliceTime readSpliceTime(cBitReader& bits) {
  if (bits.Flag()) {      // time_specified_flag - 1 bit
    bits.Skip(6);         // reserved - 6 bits
    return bits.Bits(33); // pts_time - 33 bits
  }
  bits.Skip(7);           // reserved - 7 bits
  return std::nullopt;
}

cBreakDuration readBreakDuration(cBitReader& bits) {
  cBreakDuration duration;
  duration.bAutoReturn = bits.Flag();  // auto_return - 1 bit
  bits.Skip(6);                        // reserved - 6 bits
  duration.nDuration = bits.Bits(33);  // duration - 33 bits
  return duration;
}

// The length depends on the flags: 5 bytes for a cancellation, 20 for a program splice with a time
// and a break duration (4 + 1 + 1 + 5 + 5 + 2 + 1 + 1).
cSpliceInsert readInsert(cBitReader& bits) {
  cSpliceInsert insert;
  insert.nEventId = bits.U32();          // splice_event_id - 32 bits
  insert.bCancel = bits.Flag();          // splice_event_cancel_indicator - 1 bit
  bits.Skip(7);                          // reserved - 7 bits
  // A cancelled event ends here; the remaining fields keep their defaults and mean nothing.
  if (insert.bCancel) return insert;
  insert.bOutOfNetwork = bits.Flag();    // out_of_network_indicator - 1 bit
  insert.bProgramSplice = bits.Flag();   // program_splice_flag - 1 bit
  const bool bDuration = bits.Flag();    // duration_flag - 1 bit
  insert.bImmediate = bits.Flag();       // splice_immediate_flag - 1 bit
  bits.Skip(4);                          // reserved - 4 bits
  if (insert.bProgramSplice && !insert.bImmediate) insert.time = readSpliceTime(bits);
  if (!insert.bProgramSplice) {
    const uint8_t nComponents = bits.U8();  // component_count - 8 bits
    // The overrun test stops a large component_count in a short command from filling the list with
    // components that were never sent.
    for (uint8_t n = 0; n < nComponents && !bits.IsOverrun(); ++n) {
      cSpliceComponent component;
      component.nTag = bits.U8();           // component_tag - 8 bits
      if (!insert.bImmediate) component.time = readSpliceTime(bits);
      insert.aComponents.push_back(component);
    }
  }
  if (bDuration) insert.duration = readBreakDuration(bits);
  insert.nUniqueProgramId = bits.U16();  // unique_program_id - 16 bits
  insert.nAvailNum = bits.U8();          // avail_num - 8 bits
  insert.nAvailsExpected = bits.U8();    // avails_expected - 8 bits
  return insert;
}

// Only the count is kept, but every event is still walked through: Parse needs the command's true
// end to check splice_command_length or, in the legacy form, to find the descriptor loop.
cSpliceSchedule readSchedule(cBitReader& bits) {
  cSpliceSchedule schedule;
  schedule.nEvents = bits.U8();                   // splice_count - 8 bits
  for (uint8_t n = 0; n < schedule.nEvents && !bits.IsOverrun(); ++n) {
    bits.Skip(32);                                // splice_event_id - 32 bits
    const bool bCancel = bits.Flag();             // splice_event_cancel_indicator - 1 bit
    bits.Skip(7);                                 // reserved - 7 bits
    if (bCancel) continue;
    bits.Skip(1);                                 // out_of_network_indicator - 1 bit
    const bool bProgramSplice = bits.Flag();      // program_splice_flag - 1 bit
    const bool bDuration = bits.Flag();           // duration_flag - 1 bit
    bits.Skip(5);                                 // reserved - 5 bits
    if (bProgramSplice) {
      bits.Skip(32);                              // utc_splice_time - 32 bits
    } else {
      const uint8_t nComponents = bits.U8();      // component_count - 8 bits
      bits.Skip(40U * nComponents);               // component_tag - 8 bits, utc_splice_time - 32 bits
    }
    // Called for the 5 bytes it moves the reader on; the duration itself is dropped.
    if (bDuration) readBreakDuration(bits);
    bits.Skip(32);                                // unique_program_id - 16, avail_num - 8, avails_expected - 8 bits
  }
  return schedule;
}

// The command's fields, from the byte after splice_command_type.
tSpliceCommand readCommand(eSpliceCommand eCommand, cBitReader& bits) {
  switch (eCommand) {
    case eSpliceCommand::eInsert: return readInsert(bits);
    case eSpliceCommand::eTimeSignal: return cTimeSignal{readSpliceTime(bits)};
    case eSpliceCommand::eSchedule: return readSchedule(bits);
    case eSpliceCommand::ePrivate: {
      cPrivateCommand command;
      command.nIdentifier = bits.U32();  // identifier - 32 bits, then private_byte to the end
      // Takes all that Parse made available. In the legacy form that is everything up to the last
      // 2 bytes before CRC_32, which must then be a descriptor_loop_length of 0.
      const auto aBytes = bits.Bytes(bits.RemainingBytes());
      command.aBytes.assign(aBytes.begin(), aBytes.end());
      return command;
    }
    case eSpliceCommand::eNull:
    case eSpliceCommand::eBandwidthReservation: return std::monostate{};
  }
  return std::monostate{};
}

// The enum's underlying type is uint8_t, so any byte may be cast to it before the test. A new
// command needs a case here as well as in readCommand and spliceCommandName.
bool isKnownCommand(uint8_t nType) {
  switch (static_cast<eSpliceCommand>(nType)) {
    case eSpliceCommand::eNull:
    case eSpliceCommand::eSchedule:
    case eSpliceCommand::eInsert:
    case eSpliceCommand::eTimeSignal:
    case eSpliceCommand::eBandwidthReservation:
    case eSpliceCommand::ePrivate: return true;
  }
  return false;
}

// The bytes after splice_descriptor_tag, descriptor_length and identifier.
cSegmentationDescriptor readSegmentation(cBitReader& bits) {
  cSegmentationDescriptor segmentation;
  segmentation.nEventId = bits.U32();                  // segmentation_event_id - 32 bits
  segmentation.bCancel = bits.Flag();                  // segmentation_event_cancel_indicator - 1 bit
  bits.Skip(7);                                        // segmentation_event_id_compliance_indicator - 1, reserved - 6 bits
  // As in readInsert, a cancellation carries nothing more, and nTypeId stays 0, which is neither a
  // break start nor a break end.
  if (segmentation.bCancel) return segmentation;
  segmentation.bProgramSegmentation = bits.Flag();     // program_segmentation_flag - 1 bit
  const bool bDuration = bits.Flag();                  // segmentation_duration_flag - 1 bit
  segmentation.bDeliveryNotRestricted = bits.Flag();   // delivery_not_restricted_flag - 1 bit
  bits.Skip(5);                                        // web_delivery_allowed, no_regional_blackout, archive_allowed - 1 bit
                                                       // each, device_restrictions - 2 bits; or reserved - 5 bits
  if (!segmentation.bProgramSegmentation) {
    const uint8_t nComponents = bits.U8();             // component_count - 8 bits
    // The components are skipped, not kept, but their 6 bytes each must be passed to reach the
    // duration and the UPID.
    bits.Skip(48U * nComponents);                      // component_tag - 8, reserved - 7, pts_offset - 33 bits
  }
  if (bDuration) segmentation.nDuration = bits.Bits(40);  // segmentation_duration - 40 bits
  segmentation.nUpidType = bits.U8();                  // segmentation_upid_type - 8 bits
  const uint8_t nUpidLength = bits.U8();               // segmentation_upid_length - 8 bits
  const auto aUpid = bits.Bytes(nUpidLength);          // segmentation_upid()
  segmentation.aUpid.assign(aUpid.begin(), aUpid.end());
  segmentation.nTypeId = bits.U8();                    // segmentation_type_id - 8 bits
  segmentation.nSegmentNum = bits.U8();                // segment_num - 8 bits
  segmentation.nSegmentsExpected = bits.U8();          // segments_expected - 8 bits
  // sub_segment_num - 8 bits, sub_segments_expected - 8 bits: only for these types, and only
  // when the descriptor is long enough, as senders before their introduction leave them out.
  const uint8_t nType = segmentation.nTypeId;
  // RemainingBytes counts within this descriptor only. Without duration, components or UPID, a
  // descriptor_length of 15 ends at segments_expected, and 17 leaves room for both sub-segment
  // fields.
  if ((nType == 0x34 || nType == 0x36 || nType == 0x38 || nType == 0x3A) && bits.RemainingBytes() >= 2) {
    segmentation.nSubSegmentNum = bits.U8();
    segmentation.nSubSegmentsExpected = bits.U8();
  }
  return segmentation;
}

}  // namespace

cSpliceParseResult cSpliceInfoParser::Parse(std::span<const uint8_t> aSection) {
  const size_t nSize = aSection.size();
  // The reads up to section_length need these 3 bytes.
  if (nSize < 3) return failure(eSpliceError::eBadHeader, 0, fmt::format("a section of {} bytes has no header", nSize));
  cBitReader bits(aSection);
  const uint8_t nTableId = bits.U8();                   // table_id - 8 bits
  const bool bSyntax = bits.Flag();                     // section_syntax_indicator - 1 bit
  const bool bPrivate = bits.Flag();                    // private_indicator - 1 bit
  const auto nSapType = static_cast<uint8_t>(bits.Bits(2));  // sap_type - 2 bits
  const size_t nLength = bits.Bits(12);                 // section_length - 12 bits
  if (nTableId != cSpliceInfo::smk_nTableId)
    return failure(eSpliceError::eBadHeader, 0, fmt::format("table_id is 0x{:02X}, not 0xFC", nTableId));
  if (bSyntax || bPrivate)
    return failure(eSpliceError::eBadHeader, 1, "section_syntax_indicator and private_indicator must be 0");
  // The span must hold exactly one section: a section_length of 39 goes with 42 bytes, and neither
  // trailing bytes nor a missing end is accepted.
  if (nLength > knMaxSectionLength || 3 + nLength != nSize)
    return failure(eSpliceError::eBadSectionLength, 1,
                   fmt::format("section_length {} but {} bytes follow it", nLength, nSize - 3));
  // At least 20 bytes from here on, so the fixed fields can be read and the offsets subtracted
  // from nSize below cannot go under zero.
  if (nSize < knFixedFields + knDescriptorLoopLength + knCrc)
    return failure(eSpliceError::eBadHeader, 1, fmt::format("a splice_info_section of {} bytes is too short", nSize));
  // Run over the section with its own CRC_32 included, the checksum comes to 0 when the bytes are
  // intact. Testing it before the later fields reports a damaged section as such, not as an odd
  // command or descriptor.
  if (const uint32_t nRemainder = crc32Mpeg(aSection); nRemainder != 0)
    return failure(eSpliceError::eBadCrc, nSize - knCrc, "CRC_32 does not match the section's bytes");

  cSpliceParseResult result;
  cSpliceInfo& info = result.info;
  info.nSapType = nSapType;
  info.nProtocolVersion = bits.U8();                    // protocol_version - 8 bits
  info.bEncrypted = bits.Flag();                        // encrypted_packet - 1 bit
  info.nEncryptionAlgorithm = static_cast<uint8_t>(bits.Bits(6));  // encryption_algorithm - 6 bits
  info.nPtsAdjustment = bits.Bits(33);                  // pts_adjustment - 33 bits
  info.nCwIndex = bits.U8();                            // cw_index - 8 bits
  info.nTier = static_cast<uint16_t>(bits.Bits(12));    // tier - 12 bits
  info.nCommandLength = static_cast<uint16_t>(bits.Bits(12));  // splice_command_length - 12 bits
  const uint8_t nCommandType = bits.U8();               // splice_command_type - 8 bits
  const size_t nCrcOffset = nSize - knCrc;
  // Read through a reader of its own, because bits still stands just after splice_command_type.
  info.nCrc = static_cast<uint32_t>(cBitReader(aSection.subspan(nCrcOffset)).U32());  // CRC_32 - 32 bits
  if (info.nProtocolVersion != 0)
    return failure(eSpliceError::eBadProtocolVersion, 3,
                   fmt::format("protocol_version {} is not 0", info.nProtocolVersion));
  // What follows splice_command_type is encrypted: the command, the descriptors, E_CRC_32.
  if (info.bEncrypted) return result;

  // An encrypted section has already returned, with eCommand unset and its command type unchecked.
  if (!isKnownCommand(nCommandType))
    return failure(eSpliceError::eUnknownCommand, knFixedFields - 1,
                   fmt::format("splice_command_type 0x{:02X} is unknown", nCommandType));
  const auto eCommand = static_cast<eSpliceCommand>(nCommandType);
  info.eCommand = eCommand;
  const std::string_view sCommand = spliceCommandName(eCommand);
  const size_t nCommandEnd = nCrcOffset - knDescriptorLoopLength;  // the most the command may take
  const bool bLegacy = info.nCommandLength == knLegacyCommandLength;
  // Offset 11 is the byte whose low four bits begin splice_command_length; tier takes the bits
  // before them.
  if (!bLegacy && knFixedFields + info.nCommandLength > nCommandEnd)
    return failure(eSpliceError::eBadCommandLength, 11,
                   fmt::format("splice_command_length {} runs past the section", info.nCommandLength));
  // The legacy form gives no length, so the command may use everything up to the smallest possible
  // descriptor loop, and nRead then tells where it really ended.
  const size_t nCommandBytes = bLegacy ? nCommandEnd - knFixedFields : info.nCommandLength;
  cBitReader commandBits(aSection.subspan(knFixedFields, nCommandBytes));
  info.command = readCommand(eCommand, commandBits);
  if (commandBits.IsOverrun())
    return failure(eSpliceError::eBadCommand, knFixedFields,
                   fmt::format("{} runs past {} bytes", sCommand, nCommandBytes));
  const size_t nRead = commandBits.ByteOffset();
  // A stated length must match exactly. A time_signal with a time takes 5 bytes: a length of 6
  // fails here, while 4 has already failed above as an overrun.
  if (!bLegacy && nRead != nCommandBytes)
    return failure(eSpliceError::eBadCommandLength, 11,
                   fmt::format("splice_command_length {} but {} takes {} bytes", info.nCommandLength, sCommand, nRead));

  const size_t nLoopOffset = knFixedFields + nRead;
  // The command ended at or before nCommandEnd, so at least the 2 bytes of descriptor_loop_length
  // are left.
  cBitReader loopBits(aSection.subspan(nLoopOffset, nCrcOffset - nLoopOffset));
  const size_t nLoopLength = loopBits.U16();            // descriptor_loop_length - 16 bits
  // The loop must end exactly at CRC_32. In a section of 42 bytes with a 5-byte time_signal, the
  // loop starts at 19 and CRC_32 at 38, so the length has to be 17.
  if (nLoopOffset + knDescriptorLoopLength + nLoopLength != nCrcOffset)
    return failure(eSpliceError::eBadDescriptors, nLoopOffset,
                   fmt::format("descriptor_loop_length {} but {} bytes are left before CRC_32", nLoopLength,
                               nCrcOffset - nLoopOffset - knDescriptorLoopLength));
  size_t nOffset = nLoopOffset + knDescriptorLoopLength;
  // Each accepted descriptor moves nOffset on by at least 6 bytes and never past nCrcOffset, so
  // the loop ends and the subtraction below stays positive.
  while (nOffset < nCrcOffset) {
    cBitReader head(aSection.subspan(nOffset, nCrcOffset - nOffset));
    const uint8_t nTag = head.U8();                     // splice_descriptor_tag - 8 bits
    const uint8_t nDescriptorLength = head.U8();        // descriptor_length - 8 bits
    const auto aBody = head.Bytes(nDescriptorLength);
    // Every splice descriptor begins with a 4-byte identifier, so a shorter body cannot be one.
    if (head.IsOverrun() || nDescriptorLength < 4)
      return failure(eSpliceError::eBadDescriptors, nOffset,
                     fmt::format("splice descriptor 0x{:02X} of {} bytes does not fit", nTag, nDescriptorLength));
    cBitReader descriptor(aBody);
    const uint32_t nIdentifier = descriptor.U32();      // identifier - 32 bits
    // The tag has its meaning only together with the identifier; the same tag under another
    // identifier is counted and passed over by its length.
    if (nTag == cSegmentationDescriptor::smk_nTag && nIdentifier == cSpliceInfo::smk_nCueIdentifier) {
      // Added before the overrun test, which does no harm: on failure the whole info is discarded.
      info.aSegmentations.push_back(readSegmentation(descriptor));
      if (descriptor.IsOverrun())
        return failure(eSpliceError::eBadDescriptors, nOffset,
                       fmt::format("segmentation_descriptor runs past its {} bytes", nDescriptorLength));
    } else {
      ++info.nOtherDescriptors;
    }
    nOffset += 2 + nDescriptorLength;
  }
  return result;
}

}  // namespace Brenlow::Streamer::Tool::Cues
