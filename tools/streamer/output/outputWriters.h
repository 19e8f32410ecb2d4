#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Streamer/Streamer.h"
#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cOutputOptions.h"
#include "tools/streamer/output/cOutputTarget.h"

namespace Brenlow::Streamer::Tool {

// At most two outputs, and two only as the paths of one RTP stream: a receiver merges those by
// sequence number, which bare UDP lacks and which SRT and RIST keep per connection.
inline constexpr size_t knMostPaths = 2;

// The output as a status line and the log show it: "standard output", the file's path, the URL
// (a secret in it never), two paths joined by " and ".
std::string describeOutput(const cOutputOptions& options);

// Refuses a second target that cannot be the other path of the first, in one line naming it.
void checkSecondPath(const cOutputTarget& first, const std::string& sSecond);

// The writer of the targets: a file or standard output, UDP or RTP datagrams, SRT, RIST, or two
// paths of RTP. An SRT passphrase is read and checked here, before anything plays. nPacketSize:
// the size of every packet (0: any). RTP goes on with the options' stream, or starts a new one
// whose timestamps count from dtStart, the stream time of the start. std::runtime_error with one line.
std::unique_ptr<IPacketWriter> openPacketWriter(const cOutputOptions& options, const cOutputTarget& target, size_t nPacketSize,
                                                tUtcTime dtStart,
                                                std::function<void(const std::string& sLine)> warn);

}  // namespace Brenlow::Streamer::Tool
