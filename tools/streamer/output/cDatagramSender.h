#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/streamer/common/cUniqueFd.h"
#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cOutputTarget.h"

namespace Brenlow::Streamer::Tool {

// UDP datagrams to one host and port, bare or as RTP (payload type 33, 90 kHz timestamps from
// the stream clock, consecutive sequence numbers, a random SSRC). The socket is never
// connected, so an ICMP error from the target never costs a datagram: it is read from the
// error queue and counted as a refusal. A datagram the kernel does not take is counted by the
// kind of error, and each kind is told once through the warning callback.
class cDatagramSender final : public IPacketWriter {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  // RTP goes on with the identity (bare UDP has none). bNeverWait: a datagram the socket cannot
  // take at once is counted as lost (one of two paths, which must never hold up the other).
  // std::runtime_error naming the target when it cannot be resolved or set up.
  cDatagramSender(const cOutputTarget& target, std::string sDescription, const cRtpIdentity& identity, tWarn warn,
                  bool bNeverWait = false);
  ~cDatagramSender() override;
  cDatagramSender(const cDatagramSender&) = delete;
  cDatagramSender& operator=(const cDatagramSender&) = delete;

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override { return m_nPendingBytes; }
  // Never throws for a datagram that could not be sent: that one is counted.
  void Flush() override;
  void Close() override;
  std::string Describe() const override { return m_sDescription; }
  // The address and port the datagrams go to, numeric ("[::1]:5000" for IPv6): two targets that
  // name one destination by different names give the same text.
  std::string DestinationText() const;
  void AddCounters(cOutputCounters& counters) const override;
  std::optional<cRtpIdentity> RtpIdentity() const override;

  struct cStats {
    uint64_t nDatagrams = 0;
    uint64_t nBytes = 0;
    uint64_t nSendErrors = 0;
    std::vector<std::pair<std::string, uint64_t>> aErrorKinds;
    uint64_t nRefused = 0;
  };
  // Any thread.
  cStats Stats() const;

  static constexpr size_t smk_nRtpHeaderSize = 12;

private:
  void countError(const std::string& sKind);
  // Reads the ICMP errors queued on the socket; the number read.
  int drainErrorQueue();
  void warnOnce(const std::string& sKind, const std::string& sLine);

  const std::string m_sDescription;
  const bool m_bRtp;
  const int m_nSendFlags;
  tWarn m_warn;
  cUniqueFd m_socket;
  sockaddr_storage m_address{};
  socklen_t m_nAddressLength = 0;
  cRtpIdentity m_rtp;  // its sequence number is the next datagram's

  std::vector<std::vector<uint8_t>> m_aDatagrams;  // reused; the first m_nPending are queued
  size_t m_nPending = 0;
  size_t m_nPendingBytes = 0;

  mutable std::mutex m_statsMutex;
  cStats m_stats;                       // guarded by m_statsMutex
  std::vector<std::string> m_asWarned;  // guarded by m_statsMutex
};

}  // namespace Brenlow::Streamer::Tool
