/*
 * Turns an output's counters into the text of status lines. StatusText builds the line from the
 * packet totals, adds ErrorText for network targets and ends with TransportText when that is not
 * empty. The totals and each path go through the same errorText helper, so both read alike.
 * Nothing here locks or changes the counters, except AddErrorKind, which edits the list it is
 * given.
 */
#include "tools/streamer/output/cOutputCounters.h"

#include <algorithm>

#include <fmt/format.h>

namespace Brenlow::Streamer::Tool {

namespace {

std::string errorText(uint64_t nSendErrors, const tErrorKinds& aKinds, uint64_t nRefused) {
  std::string sText = "send errors " + std::to_string(nSendErrors);
  // With kinds A counted twice and B once, the text is "send errors 3 (A 2, B 1)". The total is
  // printed as passed in, not summed from the kinds.
  if (!aKinds.empty()) {
    sText += " (";
    for (size_t i = 0; i < aKinds.size(); ++i) sText += (i ? ", " : "") + aKinds[i].first + " " + std::to_string(aKinds[i].second);
    sText += ")";
  }
  if (nRefused) sText += ", refused by the target " + std::to_string(nRefused);
  return sText;
}

}  // namespace

void cOutputCounters::AddErrorKind(tErrorKinds& aKinds, const std::string& sKind, uint64_t n) {
  // A linear search in a vector rather than a map, because the order of first appearance has to
  // survive into the text.
  auto it = std::find_if(aKinds.begin(), aKinds.end(), [&](const auto& kind) { return kind.first == sKind; });
  if (it == aKinds.end())
    aKinds.emplace_back(sKind, n);
  else
    it->second += n;
}

std::string cOutputCounters::ErrorText() const { return errorText(nSendErrors, aSendErrorKinds, nRefused); }

std::string cOutputCounters::StatusText(bool bNetwork) const {
  // The total is a sum, not a counter of its own: 960 data, 240 PSI and 0 null packets give 1200.
  std::string sText = "output " + std::to_string(nDataPackets + nPsiPackets + nNullPackets) + " packets (" +
                      std::to_string(nPsiPackets) + " PSI, " + std::to_string(nNullPackets) + " null)";
  if (bNetwork) sText += ", " + std::to_string(nDatagrams) + " datagrams, " + ErrorText();
  if (const std::string sTransport = TransportText(); !sTransport.empty()) sText += ", " + sTransport;
  return sText;
}

std::string cOutputCounters::TransportText() const {
  std::string sText;
  if (srt)
    sText = fmt::format("srt rtt {:.2f} ms, retransmitted {}, dropped {}, connections {} ({} up)", srt->dRttMs,
                        srt->nRetransmitted, srt->nDropped, srt->nConnections, srt->nConnected);
  if (srt && srt->nRejected) sText += fmt::format(", refused by the far end {}", srt->nRejected);
  if (rist)
    sText = fmt::format("rist rtt {:.0f} ms, retransmitted {}, quality {:.1f}%, {}", rist->dRttMs, rist->nRetransmitted,
                        rist->dQuality, rist->bConnected ? "connected" : "not connected");
  // Paths are numbered from 1 in the text. The separator is left out when nothing stands before
  // the path, so the result never begins with "; ".
  for (size_t i = 0; i < aPaths.size(); ++i) {
    const cPathCounters& path = aPaths[i];
    sText += fmt::format("{}path {} {}: {} datagrams, {}", sText.empty() ? "" : "; ", i + 1, path.sDescription, path.nDatagrams,
                         errorText(path.nSendErrors, path.aSendErrorKinds, path.nRefused));
  }
  return sText;
}

}  // namespace Brenlow::Streamer::Tool
