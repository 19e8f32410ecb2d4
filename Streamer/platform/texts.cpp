/*
 * Lowers ASCII letters bytewise, independent of locale, so UTF-8 sequences stay intact.
 */
#include "Streamer/platform/texts.h"

namespace Brenlow::Streamer {

std::string lowerCase(std::string_view sText) {
  std::string sLower(sText);
  for (char& c : sLower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return sLower;
}

}  // namespace Brenlow::Streamer
