/*
 * Loads the token once at construction and then judges Authorization values against it. With no
 * token file m_sToken stays unset and Admits lets requests through; a file that is named but
 * unusable throws instead, so a bad file does not end up as open access.
 */
#include "tools/streamer/serve/cBearerToken.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Brenlow::Streamer::Tool::Serve {

cBearerToken::cBearerToken(const std::optional<std::filesystem::path>& tokenFile) {
  if (!tokenFile) return;
  std::ifstream in(*tokenFile, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read token file " + tokenFile->string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string sToken = text.str();
  // Text files often end in a newline, so trailing blanks are dropped: "abc\r\n" becomes "abc".
  // Blanks in front or inside remain and are refused below.
  while (!sToken.empty() && (sToken.back() == '\n' || sToken.back() == '\r' || sToken.back() == ' ' || sToken.back() == '\t'))
    sToken.pop_back();
  if (sToken.empty()) throw std::runtime_error("token file " + tokenFile->string() + " holds no token");
  if (sToken.find_first_of(" \t\r\n") != std::string::npos)
    throw std::runtime_error("token file " + tokenFile->string() + " holds more than one line or word");
  m_sToken = std::move(sToken);
}

bool cBearerToken::equalInConstantTime(std::string_view sA, std::string_view sB) {
  // Every byte of the longer text is looked at, so neither the length nor the first difference
  // shows in the time taken.
  const size_t nLength = std::max(sA.size(), sB.size());
  // Unequal lengths start at 1 because the shorter text is padded with zero bytes, and a text
  // followed by a zero byte would otherwise equal the text alone.
  volatile unsigned char nDiff = sA.size() == sB.size() ? 0 : 1;
  for (size_t n = 0; n < nLength; ++n) {
    const unsigned char a = n < sA.size() ? static_cast<unsigned char>(sA[n]) : 0;
    const unsigned char b = n < sB.size() ? static_cast<unsigned char>(sB[n]) : 0;
    nDiff = nDiff | static_cast<unsigned char>(a ^ b);
  }
  return nDiff == 0;
}

bool cBearerToken::Admits(std::string_view sAuthorization) const {
  if (!m_sToken) return true;
  constexpr std::string_view kScheme = "Bearer ";
  if (sAuthorization.size() < kScheme.size()) return false;
  // The scheme name is case-insensitive.
  for (size_t n = 0; n < kScheme.size(); ++n)
    if (std::tolower(static_cast<unsigned char>(sAuthorization[n])) != std::tolower(static_cast<unsigned char>(kScheme[n])))
      return false;
  // From here on case and blanks count: a second space after the scheme makes the values differ.
  return equalInConstantTime(sAuthorization.substr(kScheme.size()), *m_sToken);
}

}  // namespace Brenlow::Streamer::Tool::Serve
