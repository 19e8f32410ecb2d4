#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Streamer/core/cStreamer.h"

namespace Brenlow::Streamer::Tool {

// The three output back ends of the library.
enum class eBackend { eMpeg, eOpenTv, eVbi };

// "mpeg", "opentv" or "vbi"; nothing for any other text.
std::optional<eBackend> parseBackend(std::string_view sName);
// The error text for a back-end name that parseBackend refused.
std::string unknownBackendMessage(std::string_view sName);
std::string_view backendName(eBackend eKind);

// The file-name suffix of the back end's production files.
std::string_view transportSuffix(eBackend eKind);

// The bytes of one output unit, an MPEG-2 packet or a VBI line, as the library defines them; 0
// for OpenTV, whose unit is the whole module.
int32_t transportUnitSize(eBackend eKind);

// The transport header bytes that come before a trigger in a module's first unit.
int32_t transportHeaderSize(eBackend eKind);

// True for the back end that cues the dynamic size as written instead of deriving it (OpenTV).
bool keepsDynamicSizeAsWritten(eBackend eKind);

// The module size that `make` writes unless told otherwise.
int32_t defaultModuleSize(eBackend eKind);

// The back end whose data file of the playtime lies in dir; std::runtime_error naming the
// directory and what was looked for when there is none, std::invalid_argument naming both when
// there are two.
eBackend backendOfFilesIn(const std::filesystem::path& dir, int32_t nPlaytimeId);

// The back end a subcommand works with: the one named (std::invalid_argument for an unknown
// name), else the one whose data file of the playtime lies in dir, else mpeg; std::invalid_argument
// naming both when files of two back ends lie there.
eBackend chosenBackend(const std::filesystem::path& dir, int32_t nPlaytimeId, const std::optional<std::string>& sBackend);

// A streamer of the back end, as made by `play` and by each channel of `serve`.
std::unique_ptr<cStreamer> makeStreamer(eBackend eKind);

// A library error as one line that names what is at fault: a missing file's name is added when
// the message lacks it, and file names show "/" as the file system has them where the library
// writes "\".
std::string libraryErrorText(const std::exception& error);

// A send thread's failure as the library tells it ("std::runtime_error: cannot write out.ts: No
// space left on device") for people: the message, after a plain word for the kinds that say
// something ("read error: ...", "file not found: ..."), without the language's type names.
std::string playFailureText(std::string_view sFailure);

}  // namespace Brenlow::Streamer::Tool
