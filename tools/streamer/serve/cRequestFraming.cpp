/*
 * Finds where the first request in a buffer ends, keeping nothing between calls. Frame locates the
 * head, picks Content-Length and the transfer coding from its lines, then either computes the
 * body's end or leaves it to chunkedBody. An incomplete result asks for another call with the same
 * bytes and more behind them; each call starts over from the first byte.
 */
#include "tools/streamer/serve/cRequestFraming.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "tools/streamer/common/integerText.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

using eVerdict = cRequestFraming::eVerdict;
using cResult = cRequestFraming::cResult;

cResult refused(int nStatus, std::string sReason) { return {eVerdict::eRefused, 0, nStatus, std::move(sReason), false}; }
cResult complete(size_t nLength) { return {eVerdict::eComplete, nLength, 0, {}, false}; }
cResult incomplete(bool bExpectsContinue = false) { return {eVerdict::eIncomplete, 0, 0, {}, bExpectsContinue}; }

bool equalsIgnoringCase(std::string_view sA, std::string_view sB) {
  // The four-iterator form also compares lengths, so a mere prefix does not match.
  return std::equal(sA.begin(), sA.end(), sB.begin(), sB.end(),
                    [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::string_view trimmed(std::string_view sText) {
  const size_t nStart = sText.find_first_not_of(" \t");
  if (nStart == std::string_view::npos) return {};
  return sText.substr(nStart, sText.find_last_not_of(" \t") - nStart + 1);
}

// The line from nStart to its "\n", without its line end; nothing when the "\n" has not come.
std::optional<std::string_view> lineAt(std::string_view sBytes, size_t& nStart) {
  const size_t nEnd = sBytes.find('\n', nStart);
  if (nEnd == std::string_view::npos) return std::nullopt;
  std::string_view sLine = sBytes.substr(nStart, nEnd - nStart);
  if (sLine.ends_with('\r')) sLine.remove_suffix(1);
  nStart = nEnd + 1;
  return sLine;
}

// The end of the head: after its empty line, whether the lines end in CRLF or in LF alone.
std::optional<size_t> headEnd(std::string_view sBytes) {
  const size_t nCrlf = sBytes.find("\r\n\r\n");
  const size_t nLf = sBytes.find("\n\n");
  std::optional<size_t> nEnd;
  if (nCrlf != std::string_view::npos) nEnd = nCrlf + 4;
  // The earlier end wins: a head with LF line ends stops at its own empty line even if the body
  // holds a CRLF CRLF.
  if (nLf != std::string_view::npos && (!nEnd || nLf + 2 < *nEnd)) nEnd = nLf + 2;
  return nEnd;
}

}  // namespace

cRequestFraming::cResult cRequestFraming::Frame(std::string_view sBytes) const {
  const std::optional<size_t> nHead = headEnd(sBytes);
  // An unfinished head is refused once the buffer exceeds the limit, without waiting for its empty
  // line.
  if (!nHead ? sBytes.size() > m_nMaxHead : *nHead > m_nMaxHead)
    return refused(431, "the request's head is larger than " + std::to_string(m_nMaxHead) + " bytes");
  if (!nHead) return incomplete();

  std::optional<std::string_view> sContentLength;
  std::string sTransferCodings;
  bool bExpectsContinue = false;
  size_t nLine = 0;
  (void)lineAt(sBytes, nLine);  // the request line
  while (nLine < *nHead) {
    // lineAt cannot come back empty here: the head ends just after a line feed, so a line that
    // starts before nHead has one.
    const std::string_view sLine = *lineAt(sBytes, nLine);
    const size_t nColon = sLine.find(':');
    if (nColon == std::string_view::npos) continue;
    const std::string_view sName = sLine.substr(0, nColon);
    const std::string_view sValue = trimmed(sLine.substr(nColon + 1));
    if (equalsIgnoringCase(sName, "Content-Length")) {
      // Values are compared as text: a repeated 5 passes, 5 beside 05 is refused.
      if (sContentLength && *sContentLength != sValue) return refused(400, "the request has two Content-Lengths that differ");
      sContentLength = sValue;
    } else if (equalsIgnoringCase(sName, "Transfer-Encoding")) {
      // Repeated headers are joined, so gzip and then chunked become "gzip,chunked", which the
      // check below refuses.
      sTransferCodings += (sTransferCodings.empty() ? "" : ",") + std::string(sValue);
    } else if (equalsIgnoringCase(sName, "Expect")) {
      bExpectsContinue = equalsIgnoringCase(sValue, "100-continue");
    }
  }

  if (!sTransferCodings.empty()) {
    if (sContentLength) return refused(400, "a request may not have both Content-Length and Transfer-Encoding");
    if (!equalsIgnoringCase(trimmed(sTransferCodings), "chunked"))
      return refused(400, "the only transfer coding taken is chunked, not \"" + sTransferCodings + "\"");
    cResult result = chunkedBody(sBytes, *nHead);
    if (result.eState == eVerdict::eIncomplete) result.bExpectsContinue = bExpectsContinue;
    return result;
  }
  if (!sContentLength) return complete(*nHead);
  // The digit test comes first, so a sign or an inner blank is refused whatever parseInteger
  // takes.
  const std::optional<uint64_t> nBody =
      sContentLength->find_first_not_of("0123456789") == std::string_view::npos ? parseInteger<uint64_t>(*sContentLength)
                                                                               : std::nullopt;
  if (!nBody) return refused(400, "the request's Content-Length \"" + std::string(*sContentLength) + "\" is no number");
  if (*nBody > m_nMaxBody)
    return refused(413, "the body is larger than the limit of " + std::to_string(m_nMaxBody) + " bytes");
  // A head of 40 bytes and a body of 10 give 50; with 60 bytes buffered, the last 10 belong to the
  // next request. Adding only after the limit check keeps a huge Content-Length out of the sum.
  const size_t nLength = *nHead + static_cast<size_t>(*nBody);
  return sBytes.size() >= nLength ? complete(nLength) : incomplete(bExpectsContinue);
}

cRequestFraming::cResult cRequestFraming::chunkedBody(std::string_view sBytes, size_t nHead) const {
  const cResult tooLarge = refused(413, "the body is larger than the limit of " + std::to_string(m_nMaxBody) + " bytes");
  size_t nAt = nHead;
  size_t nDecoded = 0;
  for (;;) {
    // The chunks' own lines may not make the request much larger than its data.
    if (nAt > get_MaxRequestBytes()) return tooLarge;
    const size_t nLineStart = nAt;
    const std::optional<std::string_view> sSizeLine = lineAt(sBytes, nAt);
    if (!sSizeLine) return sBytes.size() - nLineStart > smk_nMaxChunkLine ? refused(400, "a chunk-size line is too long")
                                                                       : incomplete();
    // find_first_not_of gives npos when the line is all digits; min turns that into the line's
    // length.
    const size_t nDigits = std::min(sSizeLine->find_first_not_of("0123456789abcdefABCDEF"), sSizeLine->size());
    const std::string_view sExtension = sSizeLine->substr(nDigits);
    if (nDigits == 0 || !(sExtension.empty() || sExtension.front() == ';' || sExtension.front() == ' ' ||
                          sExtension.front() == '\t'))
      return refused(400, "a chunk size is no hexadecimal number");
    // At most eight hexadecimal digits reach stoul, so the value fits 32 bits and cannot be out of
    // range. Leading zeros count as digits.
    if (nDigits > 8) return tooLarge;
    const size_t nChunk = std::stoul(std::string(sSizeLine->substr(0, nDigits)), nullptr, 16);
    if (nChunk == 0) {
      // Trailer lines up to an empty one end the body.
      for (;;) {
        const size_t nTrailerStart = nAt;
        const std::optional<std::string_view> sTrailer = lineAt(sBytes, nAt);
        if (!sTrailer) return sBytes.size() - nTrailerStart > m_nMaxHead ? refused(431, "the request's trailers are too large")
                                                                         : incomplete();
        if (sTrailer->empty()) return complete(nAt);
      }
    }
    nDecoded += nChunk;
    // Tested before the data is awaited, so an oversized chunk is refused on its size line alone.
    if (nDecoded > m_nMaxBody) return tooLarge;
    // The 2 is the CRLF after the data, which nChunk does not count.
    if (sBytes.size() < nAt + nChunk + 2) return incomplete();
    if (sBytes.substr(nAt + nChunk, 2) != "\r\n") return refused(400, "a chunk does not end where its size says");
    nAt += nChunk + 2;
  }
}

}  // namespace Brenlow::Streamer::Tool::Serve
