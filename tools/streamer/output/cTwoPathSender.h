#pragma once

#include <array>
#include <memory>
#include <string>

#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cDatagramSender.h"

namespace Brenlow::Streamer::Tool {

// One RTP stream on two paths, as SMPTE 2022-7 receivers merge them: every datagram with the
// same sequence number, timestamp and SSRC on both. Each path has its own socket and its own
// counts, and neither waits for the other: a datagram one path's socket cannot take at once is
// lost on that path alone.
class cTwoPathSender final : public IPacketWriter {
public:
  using tWarn = cDatagramSender::tWarn;

  // std::runtime_error naming the path that cannot be set up.
  cTwoPathSender(const std::array<cOutputTarget, 2>& aTargets, const std::array<std::string, 2>& asDescriptions,
                 const cRtpIdentity& identity, tWarn warn);

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override { return m_apPaths[0]->PendingBytes(); }
  void Flush() override;
  void Close() override;
  std::string Describe() const override;
  // The sums, and each path's own in counters.aPaths.
  void AddCounters(cOutputCounters& counters) const override;
  std::optional<cRtpIdentity> RtpIdentity() const override { return m_apPaths[0]->RtpIdentity(); }

private:
  std::array<std::unique_ptr<cDatagramSender>, 2> m_apPaths;
};

}  // namespace Brenlow::Streamer::Tool
