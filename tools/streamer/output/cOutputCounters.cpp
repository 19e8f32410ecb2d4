/*
 * Turns the counters of an output stage into text for people. StatusText adds up data, PSI and
 * null packets for its total, and includes ErrorText only for a network target.
 */
#include "tools/streamer/output/cOutputCounters.h"

namespace Brenlow::Streamer::Tool {

std::string cOutputCounters::ErrorText() const {
  std::string sText = "send errors " + std::to_string(nSendErrors);
  if (!aSendErrorKinds.empty()) {
    sText += " (";
    for (size_t i = 0; i < aSendErrorKinds.size(); ++i)
      sText += (i ? ", " : "") + aSendErrorKinds[i].first + " " + std::to_string(aSendErrorKinds[i].second);
    sText += ")";
  }
  // Kept apart from the send errors, because these datagrams did leave; the part is left out at
  // zero.
  if (nRefused) sText += ", refused by the target " + std::to_string(nRefused);
  return sText;
}

std::string cOutputCounters::StatusText(bool bNetwork) const {
  std::string sText = "output " + std::to_string(nDataPackets + nPsiPackets + nNullPackets) + " packets (" +
                      std::to_string(nPsiPackets) + " PSI, " + std::to_string(nNullPackets) + " null)";
  if (bNetwork) sText += ", " + std::to_string(nDatagrams) + " datagrams, " + ErrorText();
  return sText;
}

}  // namespace Brenlow::Streamer::Tool
