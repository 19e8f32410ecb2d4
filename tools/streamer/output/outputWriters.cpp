/*
 * Turns the output options into the one writer a play sends through, and into the text that names
 * it. A second target decides first: it is checked against the first and leads to the two-path
 * sender. Without one, the kind of the single target picks the writer.
 */
#include "tools/streamer/output/outputWriters.h"

#include <array>
#include <stdexcept>

#include "tools/streamer/output/cDatagramSender.h"
#include "tools/streamer/output/cFileWriter.h"
#include "tools/streamer/output/cRistSender.h"
#include "tools/streamer/output/cSrtSender.h"
#include "tools/streamer/output/cTwoPathSender.h"
#include "tools/streamer/output/srtPassphrase.h"

namespace Brenlow::Streamer::Tool {

std::string describeOutput(const cOutputOptions& options) {
  std::string sText = cOutputTarget::Parse(options.sTarget).Describe();
  if (!options.sSecondTarget.empty()) sText += " and " + cOutputTarget::Parse(options.sSecondTarget).Describe();
  return sText;
}

void checkSecondPath(const cOutputTarget& first, const std::string& sSecond) {
  const cOutputTarget second = cOutputTarget::Parse(sSecond);
  if (first.eType != cOutputTarget::eKind::eRtp || second.eType != cOutputTarget::eKind::eRtp)
    throw std::runtime_error("two outputs are the two paths of one RTP stream, which a receiver merges by sequence number "
                             "(SMPTE 2022-7): both must be rtp:// URLs");
  // Host and port must both be equal to be refused: the same host with ports 5004 and 5006 passes
  // as two paths.
  if (first.sHost == second.sHost && first.nPort == second.nPort)
    throw std::runtime_error("the two paths both go to " + cOutputTarget::Shown(sSecond) + "; each path needs its own destination");
}

std::unique_ptr<IPacketWriter> openPacketWriter(const cOutputOptions& options, const cOutputTarget& target, size_t nPacketSize,
                                                tUtcTime dtStart,
                                                std::function<void(const std::string& sLine)> warn) {
  const std::string sDescription = target.Describe();
  // Chosen once, before the writer is picked, so that two paths share one identity; two random
  // ones could not be merged by a receiver.
  const cRtpIdentity rtp = options.rtp.value_or(cRtpIdentity::Random(dtStart));
  if (!options.sSecondTarget.empty()) {
    checkSecondPath(target, options.sSecondTarget);
    // The check hands nothing back, so the second target is parsed again here, for the sender and
    // for its description.
    return std::make_unique<cTwoPathSender>(std::array{target, cOutputTarget::Parse(options.sSecondTarget)},
                                            std::array{sDescription, cOutputTarget::Parse(options.sSecondTarget).Describe()}, rtp,
                                            std::move(warn));
  }
  switch (target.eType) {
    case cOutputTarget::eKind::eUdp:
    case cOutputTarget::eKind::eRtp: return std::make_unique<cDatagramSender>(target, sDescription, rtp, std::move(warn));
    // The passphrase is read as an argument, so an unusable one throws before the sender is
    // constructed and opens any connection.
    case cOutputTarget::eKind::eSrt: return std::make_unique<cSrtSender>(target, sDescription, readSrtPassphrase(target), std::move(warn));
    case cOutputTarget::eKind::eRist: return std::make_unique<cRistSender>(target, sDescription, std::move(warn));
    // The file writer serves standard output too, but is given no warn callback here.
    case cOutputTarget::eKind::eStdout: return std::make_unique<cFileWriter>("", options.bAppend, nPacketSize);
    // A file leaves the switch for the return below it, which also gives the function a result
    // after the switch.
    case cOutputTarget::eKind::eFile: break;
  }
  return std::make_unique<cFileWriter>(target.sPath, options.bAppend, nPacketSize, warn);
}

}  // namespace Brenlow::Streamer::Tool
