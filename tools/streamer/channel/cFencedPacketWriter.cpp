#include "tools/streamer/channel/cFencedPacketWriter.h"

namespace Brenlow::Streamer::Tool {

cFencedPacketWriter::cFencedPacketWriter(std::shared_ptr<IPacketWriter> pTarget, std::shared_ptr<const cSendFence> pFence)
    : m_pTarget(std::move(pTarget)), m_pFence(std::move(pFence)) {}

void cFencedPacketWriter::Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) {
  if (m_bHeld || !m_pFence->Admits()) return;
  m_pTarget->Append(aPackets, dtFirst);
}

size_t cFencedPacketWriter::PendingBytes() const { return m_bHeld ? 0 : m_pTarget->PendingBytes(); }

void cFencedPacketWriter::Flush() {
  if (m_bHeld) return;
  // Checked as the burst leaves, the instant that counts, whatever the check at its Append said.
  if (!m_pFence->Admits()) {
    m_bHeld = true;
    return;
  }
  m_pTarget->Flush();
}

void cFencedPacketWriter::Close() {
  // The target's close would send what it holds; held runs go with the socket unsent.
  if (m_bHeld || !m_pFence->Admits()) return;
  m_pTarget->Close();
}

std::string cFencedPacketWriter::Describe() const { return m_pTarget->Describe(); }

void cFencedPacketWriter::AddCounters(cOutputCounters& counters) const { m_pTarget->AddCounters(counters); }

std::optional<cRtpIdentity> cFencedPacketWriter::RtpIdentity() const { return m_pTarget->RtpIdentity(); }

}  // namespace Brenlow::Streamer::Tool
