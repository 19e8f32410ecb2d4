#pragma once

#include <memory>

#include "tools/streamer/channel/cSendFence.h"
#include "tools/streamer/output/IPacketWriter.h"

namespace Brenlow::Streamer::Tool {

// A channel's target behind its send fence: a run taken or a burst sent after the fence shut is
// dropped, and what was taken before but not yet sent never leaves, not even at the close. A
// node that wakes from a freeze thus sends nothing of a channel it may no longer own.
class cFencedPacketWriter final : public IPacketWriter {
public:
  cFencedPacketWriter(std::shared_ptr<IPacketWriter> pTarget, std::shared_ptr<const cSendFence> pFence);

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override;
  void Flush() override;
  void Close() override;
  std::string Describe() const override;
  void AddCounters(cOutputCounters& counters) const override;
  std::optional<cRtpIdentity> RtpIdentity() const override;

private:
  const std::shared_ptr<IPacketWriter> m_pTarget;
  const std::shared_ptr<const cSendFence> m_pFence;
  bool m_bHeld = false;  // the target holds runs the fence stopped: they are never sent
};

}  // namespace Brenlow::Streamer::Tool
