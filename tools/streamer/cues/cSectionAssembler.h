#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/streamer/cues/cTsPacket.h"

namespace Brenlow::Streamer::Tool::Cues {

// Puts together the sections of one PID from its packets: a section may span packets, a packet
// may end one section and start others (pointer_field), 0xFF stuffing ends a packet's sections.
// A gap in the continuity counter, a transport error or a length beyond what a private section
// may have drops the section in progress. One thread.
class cSectionAssembler {
public:
  // A whole section, table_id to its last byte (the CRC included), valid during the call.
  using tOnSection = std::function<void(std::span<const uint8_t> aSection)>;

  static constexpr size_t smk_nMaxSection = 4096;  // 3 header bytes and a 12-bit section_length of at most 4093

  explicit cSectionAssembler(tOnSection onSection);

  void Push(const cTsPacket& packet);
  // Forgets the section in progress and the continuity counter, as for a new PID.
  void Reset();

  uint64_t get_ContinuityErrors() const noexcept { return m_nContinuityErrors; }
  uint64_t get_DroppedSections() const noexcept { return m_nDropped; }

private:
  // Appends the bytes to the section in progress and hands on every section they complete.
  void take(std::span<const uint8_t> aBytes);
  void drop();

  tOnSection m_onSection;
  std::vector<uint8_t> m_aPartial;   // the section in progress; capacity kept
  bool m_bInSection = false;         // after a payload_unit_start, until stuffing or a drop
  std::optional<uint8_t> m_nLastContinuity;
  uint64_t m_nContinuityErrors = 0;
  uint64_t m_nDropped = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
