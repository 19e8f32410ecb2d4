#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace Brenlow::Streamer {

// The 16-byte trigger record that every module carries, laid out from its first marker byte.
// Multi-byte fields are stored least significant byte first; the 64-bit production UID is two
// 32-bit words, the high word first. A view borrows the caller's bytes, never copies them, and
// each accessor needs only its own field's bytes to lie in the span. One thread at a time.
// tByte is uint8_t for a view that writes, const uint8_t for one that only reads.
template <typename tByte>
class cTriggerViewOf {
  static_assert(std::is_same_v<std::remove_const_t<tByte>, uint8_t>);

public:
  static constexpr size_t smk_nMarkerOffset = 0;    // 16 bits: 0xB4A7, so the bytes A7 B4
  static constexpr size_t smk_nLengthOffset = 2;    // 8 bits: 0x10 as written, never tested
  static constexpr size_t smk_nCommandOffset = 3;   // 8 bits: an eTriggerType value
  static constexpr size_t smk_nUidHighOffset = 4;   // 32 bits: production UID bits 32..63
  static constexpr size_t smk_nUidLowOffset = 8;    // 32 bits: production UID bits 0..31
  static constexpr size_t smk_nReservedOffset = 12; // 32 bits: 0
  static constexpr size_t smk_nSize = 16;           // bytes 0..15 enter the checksum
  // The byte after the record, which a rewrite inside a module sets to 0.
  static constexpr size_t smk_nFollowingByteOffset = 16;

  static constexpr uint16_t smk_nMarker = 0xB4A7;
  static constexpr uint8_t smk_nMarkerFirstByte = 0xA7;
  static constexpr uint8_t smk_nMarkerSecondByte = 0xB4;
  static constexpr uint8_t smk_nLength = 0x10;

  // A view of the record that starts at aRecord[0].
  explicit constexpr cTriggerViewOf(std::span<tByte> aRecord) noexcept : m_aRecord(aRecord) {}

  constexpr std::span<tByte> get_Bytes() const noexcept { return m_aRecord; }

  // Marker - 16 bits at 0.
  constexpr uint16_t get_Marker() const noexcept { return static_cast<uint16_t>(uintAt(smk_nMarkerOffset, 2)); }
  constexpr bool HasMarker() const noexcept { return get_Marker() == smk_nMarker; }
  // Length - 8 bits at 2.
  constexpr uint8_t get_Length() const noexcept { return m_aRecord[smk_nLengthOffset]; }
  // Command - 8 bits at 3, as stored (unsigned).
  constexpr uint8_t get_Command() const noexcept { return m_aRecord[smk_nCommandOffset]; }
  // Production UID, high word - 32 bits at 4.
  constexpr uint32_t get_UidHigh() const noexcept { return static_cast<uint32_t>(uintAt(smk_nUidHighOffset, 4)); }
  // Production UID, low word - 32 bits at 8.
  constexpr uint32_t get_UidLow() const noexcept { return static_cast<uint32_t>(uintAt(smk_nUidLowOffset, 4)); }
  // Production UID - 64 bits from the words at 4 and 8.
  constexpr uint64_t get_Uid() const noexcept { return uint64_t{get_UidHigh()} << 32 | get_UidLow(); }
  // Reserved - 32 bits at 12.
  constexpr uint32_t get_Reserved() const noexcept { return static_cast<uint32_t>(uintAt(smk_nReservedOffset, 4)); }

  // 0xFF exclusive-or'd with bytes 0..15, the value a module keeps at the end of its first packet.
  constexpr uint8_t ComputeChecksum() const noexcept {
    uint8_t nChecksum = 0xFF;
    for (size_t i = 0; i < smk_nSize; ++i) nChecksum ^= m_aRecord[i];
    return nChecksum;
  }

  constexpr void set_Marker() const noexcept requires(!std::is_const_v<tByte>) {
    putUint(smk_nMarkerOffset, 2, smk_nMarker);
  }
  constexpr void set_Length(uint8_t nLength) const noexcept requires(!std::is_const_v<tByte>) {
    m_aRecord[smk_nLengthOffset] = nLength;
  }
  constexpr void set_Command(uint8_t nCommand) const noexcept requires(!std::is_const_v<tByte>) {
    m_aRecord[smk_nCommandOffset] = nCommand;
  }
  constexpr void set_Uid(uint64_t nUid) const noexcept requires(!std::is_const_v<tByte>) {
    putUint(smk_nUidHighOffset, 4, nUid >> 32);
    putUint(smk_nUidLowOffset, 4, nUid & 0xFFFF'FFFF);
  }
  constexpr void set_Reserved(uint32_t nValue) const noexcept requires(!std::is_const_v<tByte>) {
    putUint(smk_nReservedOffset, 4, nValue);
  }
  constexpr void set_FollowingByte(uint8_t nValue) const noexcept requires(!std::is_const_v<tByte>) {
    m_aRecord[smk_nFollowingByteOffset] = nValue;
  }

  // The whole record: marker, length 0x10, the command, the UID and four zero bytes. Needs 16 bytes.
  constexpr void Write(uint8_t nCommand, uint64_t nUid) const noexcept requires(!std::is_const_v<tByte>) {
    set_Marker();
    set_Length(smk_nLength);
    set_Command(nCommand);
    set_Uid(nUid);
    set_Reserved(0);
  }

private:
  constexpr uint64_t uintAt(size_t nOffset, size_t nWidth) const noexcept {
    uint64_t nValue = 0;
    for (size_t i = 0; i < nWidth; ++i) nValue |= uint64_t{m_aRecord[nOffset + i]} << (8 * i);
    return nValue;
  }
  constexpr void putUint(size_t nOffset, size_t nWidth, uint64_t nValue) const noexcept {
    for (size_t i = 0; i < nWidth; ++i) m_aRecord[nOffset + i] = static_cast<uint8_t>(nValue >> (8 * i));
  }

  std::span<tByte> m_aRecord;
};

using cTriggerView = cTriggerViewOf<const uint8_t>;
using cWritableTriggerView = cTriggerViewOf<uint8_t>;

// Where a module's trigger lies: the first marker whose first byte is in the payload of the
// module's first transport packet (offsets nTransportHeaderSize to nTransportPacketSize - 1).
// Nothing when there is none, or when the bytes up to nLastOffset from the marker would leave the
// module; the checksum byte is the first packet's last, at nTransportPacketSize - 1.
constexpr std::optional<size_t> findTriggerInModule(std::span<const uint8_t> aModule, int32_t nTransportPacketSize,
                                                    int32_t nTransportHeaderSize, size_t nLastOffset) noexcept {
  if (nTransportPacketSize <= 0 || nTransportHeaderSize < 0) return std::nullopt;
  const size_t nSize = aModule.size();
  const auto nPacket = static_cast<size_t>(nTransportPacketSize);
  for (auto p = static_cast<size_t>(nTransportHeaderSize); p < nPacket && p + 1 < nSize; ++p) {
    if (aModule[p] == cTriggerView::smk_nMarkerFirstByte && aModule[p + 1] == cTriggerView::smk_nMarkerSecondByte)
      return p + nLastOffset < nSize ? std::optional<size_t>(p) : std::nullopt;
  }
  return std::nullopt;
}

// Puts a trigger into a module as a production carries it: the record at nOffset, the byte
// after it 0, and the checksum at nChecksumOffset (the last byte of the module's first
// transport packet). The bytes up to nOffset + 16 and the checksum byte must lie in the module.
constexpr void putTriggerIntoModule(std::span<uint8_t> aModule, size_t nOffset, uint8_t nCommand, uint64_t nUid,
                                    size_t nChecksumOffset) noexcept {
  const cWritableTriggerView trigger(aModule.subspan(nOffset));
  trigger.Write(nCommand, nUid);
  trigger.set_FollowingByte(0);
  aModule[nChecksumOffset] = trigger.ComputeChecksum();
}

// The module offset of the trigger checksum: the last byte of the first transport packet.
constexpr int64_t triggerChecksumOffset(int32_t nTransportPacketSize) noexcept {
  return int64_t{nTransportPacketSize} - 1;
}

}  // namespace Brenlow::Streamer
