#include "tools/streamer/cues/cSectionAssembler.h"

#include <utility>

namespace Brenlow::Streamer::Tool::Cues {

namespace {

constexpr size_t knSectionHeader = 3;
constexpr uint8_t knStuffing = 0xFF;

// section_length - 12 bits, after table_id and four flag bits.
size_t sectionSize(std::span<const uint8_t> a) { return knSectionHeader + (((a[1] & 0x0FU) << 8) | a[2]); }

}  // namespace

cSectionAssembler::cSectionAssembler(tOnSection onSection) : m_onSection(std::move(onSection)) {
  m_aPartial.reserve(smk_nMaxSection + knTsPacketSize);
}

void cSectionAssembler::Reset() {
  m_aPartial.clear();
  m_bInSection = false;
  m_nLastContinuity.reset();
}

void cSectionAssembler::drop() {
  if (m_bInSection && !m_aPartial.empty()) ++m_nDropped;
  m_aPartial.clear();
  m_bInSection = false;
}

void cSectionAssembler::Push(const cTsPacket& packet) {
  if (packet.HasTransportError()) {
    drop();
    return;
  }
  // A packet without payload does not move the counter.
  if (!packet.HasPayload() || packet.Scrambling() != 0) return;
  const uint8_t nContinuity = packet.Continuity();
  if (m_nLastContinuity && !packet.HasDiscontinuity()) {
    // A packet may be sent twice in a row; the copy is ignored.
    if (nContinuity == *m_nLastContinuity) return;
    if (nContinuity != ((*m_nLastContinuity + 1) & 0x0F)) {
      ++m_nContinuityErrors;
      drop();
    }
  }
  m_nLastContinuity = nContinuity;

  const std::span<const uint8_t> aPayload = packet.Payload();
  if (aPayload.empty()) return;
  if (!packet.StartsUnit()) {
    if (m_bInSection) take(aPayload);
    return;
  }
  // pointer_field - 8 bits: the bytes that end the section in progress come before it.
  const size_t nPointer = aPayload[0];
  if (1 + nPointer > aPayload.size()) {
    drop();
    return;
  }
  if (m_bInSection) take(aPayload.subspan(1, nPointer));
  // What the pointer bytes did not finish is lost.
  drop();
  m_bInSection = true;
  take(aPayload.subspan(1 + nPointer));
}

void cSectionAssembler::take(std::span<const uint8_t> aBytes) {
  while (m_bInSection && !aBytes.empty()) {
    if (m_aPartial.empty() && aBytes[0] == knStuffing) {
      m_bInSection = false;
      return;
    }
    // The header first, then the rest of the section once its length is known.
    size_t nWanted = knSectionHeader;
    if (m_aPartial.size() >= knSectionHeader) nWanted = sectionSize(m_aPartial);
    const size_t nTake = std::min(aBytes.size(), nWanted - m_aPartial.size());
    m_aPartial.insert(m_aPartial.end(), aBytes.begin(), aBytes.begin() + static_cast<std::ptrdiff_t>(nTake));
    aBytes = aBytes.subspan(nTake);
    if (m_aPartial.size() < knSectionHeader) return;
    const size_t nSize = sectionSize(m_aPartial);
    if (nSize > smk_nMaxSection) {
      drop();
      return;
    }
    if (m_aPartial.size() == nSize) {
      m_onSection(m_aPartial);
      m_aPartial.clear();
    }
  }
}

}  // namespace Brenlow::Streamer::Tool::Cues
