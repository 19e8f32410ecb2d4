#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/streamer/output/cPsiTables.h"

namespace Brenlow::Streamer::Tool::Cues {

// A borrowed view of one 188-byte transport packet; the bytes must outlive it.
class cTsPacket {
public:
  static constexpr uint8_t smk_nSyncByte = 0x47;

  explicit cTsPacket(std::span<const uint8_t, knTsPacketSize> aBytes) : m_a(aBytes) {}

  // sync_byte - 8 bits.
  bool HasSync() const noexcept { return m_a[0] == smk_nSyncByte; }
  // transport_error_indicator - 1 bit.
  bool HasTransportError() const noexcept { return (m_a[1] & 0x80) != 0; }
  // payload_unit_start_indicator - 1 bit.
  bool StartsUnit() const noexcept { return (m_a[1] & 0x40) != 0; }
  // PID - 13 bits.
  uint16_t Pid() const noexcept { return static_cast<uint16_t>(((m_a[1] & 0x1F) << 8) | m_a[2]); }
  // transport_scrambling_control - 2 bits.
  uint8_t Scrambling() const noexcept { return static_cast<uint8_t>(m_a[3] >> 6); }
  // adaptation_field_control - 2 bits: bit 1 an adaptation field, bit 0 a payload.
  bool HasAdaptationField() const noexcept { return (m_a[3] & 0x20) != 0; }
  bool HasPayload() const noexcept { return (m_a[3] & 0x10) != 0; }
  // continuity_counter - 4 bits.
  uint8_t Continuity() const noexcept { return static_cast<uint8_t>(m_a[3] & 0x0F); }

  // adaptation_field_length - 8 bits; 0 without an adaptation field.
  size_t AdaptationLength() const noexcept { return HasAdaptationField() ? m_a[4] : 0; }
  // An adaptation field that claims more than the packet holds makes the packet unusable.
  bool IsWellFormed() const noexcept { return !HasAdaptationField() || m_a[4] <= (HasPayload() ? 182U : 183U); }

  // discontinuity_indicator - 1 bit of the adaptation field's flags.
  bool HasDiscontinuity() const noexcept { return AdaptationLength() > 0 && (m_a[5] & 0x80) != 0; }
  // PCR_flag - 1 bit; then program_clock_reference_base - 33 bits, reserved - 6 bits,
  // program_clock_reference_extension - 9 bits. The 27 MHz value, base * 300 + extension.
  std::optional<uint64_t> Pcr() const noexcept {
    if (AdaptationLength() < 7 || (m_a[5] & 0x10) == 0) return std::nullopt;
    const uint64_t nBase = (static_cast<uint64_t>(m_a[6]) << 25) | (static_cast<uint64_t>(m_a[7]) << 17) |
                           (static_cast<uint64_t>(m_a[8]) << 9) | (static_cast<uint64_t>(m_a[9]) << 1) |
                           (static_cast<uint64_t>(m_a[10]) >> 7);
    const uint64_t nExtension = (static_cast<uint64_t>(m_a[10] & 0x01) << 8) | m_a[11];
    return nBase * 300 + nExtension;
  }

  // The bytes after the header and the adaptation field; empty without a payload.
  std::span<const uint8_t> Payload() const noexcept {
    if (!HasPayload() || !IsWellFormed()) return {};
    const size_t nStart = 4 + (HasAdaptationField() ? 1 + AdaptationLength() : 0);
    return m_a.subspan(nStart);
  }

private:
  std::span<const uint8_t, knTsPacketSize> m_a;
};

}  // namespace Brenlow::Streamer::Tool::Cues
