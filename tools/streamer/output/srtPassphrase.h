#pragma once

#include <optional>
#include <string>

#include "tools/streamer/output/cOutputTarget.h"

namespace Brenlow::Streamer::Tool {

// SRT takes a passphrase of 10 to 79 characters.
inline constexpr size_t knSrtPassphraseMin = 10;
inline constexpr size_t knSrtPassphraseMax = 79;

// The passphrase of an srt:// target: the first line of its passphrase_file, else
// STREAMER_SRT_PASSPHRASE from the environment, else none. std::runtime_error naming the file
// (never the passphrase) when the file cannot be read or its passphrase breaks SRT's length
// rules, and when pbkeylen is given without a passphrase.
std::optional<std::string> readSrtPassphrase(const cOutputTarget& target);

}  // namespace Brenlow::Streamer::Tool
