/*
 * Sends one packet stream twice by handing each call to two datagram senders in turn. Both start
 * from the same identity and get the same packets in the same order, which keeps their datagrams
 * alike, so the pending bytes and the RTP identity are read from the first path alone.
 */
#include "tools/streamer/output/cTwoPathSender.h"

namespace Brenlow::Streamer::Tool {

cTwoPathSender::cTwoPathSender(const std::array<cOutputTarget, 2>& aTargets, const std::array<std::string, 2>& asDescriptions,
                               const cRtpIdentity& identity, tWarn warn) {
  // Each path gets its own copy of warn; moving it would leave the second path without one.
  for (size_t n = 0; n < 2; ++n)
    m_apPaths[n] = std::make_unique<cDatagramSender>(aTargets[n], asDescriptions[n], identity, warn, true);
}

void cTwoPathSender::Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) {
  for (const auto& pPath : m_apPaths) pPath->Append(aPackets, dtFirst);
}

void cTwoPathSender::Flush() {
  for (const auto& pPath : m_apPaths) pPath->Flush();
}

void cTwoPathSender::Close() {
  for (const auto& pPath : m_apPaths) pPath->Close();
}

std::string cTwoPathSender::Describe() const { return m_apPaths[0]->Describe() + " and " + m_apPaths[1]->Describe(); }

void cTwoPathSender::AddCounters(cOutputCounters& counters) const {
  for (const auto& pPath : m_apPaths) {
    // Fresh counters for each path keep its own figures apart from the sums: 100 and 98 datagrams
    // add 198 to the total and are listed as 100 and 98.
    cOutputCounters path;
    pPath->AddCounters(path);
    counters.nDatagrams += path.nDatagrams;
    counters.nBytes += path.nBytes;
    counters.nSendErrors += path.nSendErrors;
    for (const auto& [sKind, n] : path.aSendErrorKinds) cOutputCounters::AddErrorKind(counters.aSendErrorKinds, sKind, n);
    counters.nRefused += path.nRefused;
    counters.aPaths.push_back({pPath->Describe(), path.nDatagrams, path.nBytes, path.nSendErrors, path.aSendErrorKinds, path.nRefused});
  }
}

}  // namespace Brenlow::Streamer::Tool
