/*
 * Ties the three back ends to their command names and to the figures of their transports.
 * parseBackend turns a name into an enumerator and backendName turns it back, so the two must stay
 * in step; the functions that switch on the enumerator return the MPEG value for one outside the
 * enumeration.
 */
#include "tools/streamer/backendKind.h"

namespace Brenlow::Streamer::Tool {

// The match is exact and case-sensitive: "MPEG" or an empty name gives nullopt.
std::optional<eBackend> parseBackend(std::string_view sName) {
  if (sName == "mpeg") return eBackend::eMpeg;
  if (sName == "opentv") return eBackend::eOpenTv;
  if (sName == "vbi") return eBackend::eVbi;
  return std::nullopt;
}

std::string unknownBackendMessage(std::string_view sName) {
  return "unknown back end \"" + std::string(sName) + "\" (expected mpeg, opentv or vbi)";
}

std::string_view backendName(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return "mpeg";
    case eBackend::eOpenTv: return "opentv";
    case eBackend::eVbi: return "vbi";
  }
  return "mpeg";
}

std::string_view transportSuffix(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return ".mpeg";
    case eBackend::eOpenTv: return ".trigmodwrap";
    case eBackend::eVbi: return ".vbi";
  }
  return ".mpeg";
}

// OpenTV gives 0, so a caller must test the size before dividing by it.
int32_t transportUnitSize(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return 188;
    case eBackend::eOpenTv: return 0;
    case eBackend::eVbi: return 33;
  }
  return 188;
}

int32_t transportHeaderSize(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return 4;
    case eBackend::eOpenTv: return 0;
    case eBackend::eVbi: return 5;
  }
  return 4;
}

// MPEG's 752 bytes and VBI's 660 are whole multiples of transportUnitSize.
int32_t defaultModuleSize(eBackend eKind) {
  switch (eKind) {
    case eBackend::eMpeg: return 4 * 188;
    case eBackend::eOpenTv: return 1024;
    case eBackend::eVbi: return 20 * 33;
  }
  return 4 * 188;
}

}  // namespace Brenlow::Streamer::Tool
